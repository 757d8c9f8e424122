/*
 * Writes dictionaries to property-list files and reads them back, then checks that unusable input
 * and a failed write are reported without harm to other files. Values travel from a plist::Dict
 * through writeDict to disk and return through readDict as an optional, empty when the file gives
 * no dictionary. All paths lie below a TestRoot.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "TestRoot.h"
#include "platform/PropertyList.h"

using namespace ulvex;

// Sends one value of each kind through both formats and compares the results field by field, so
// that a kind lost or changed by either format shows up by name.
TEST(PropertyList, RoundTripXmlAndBinary) {
    test::TestRoot root;
    plist::Dict d;
    d["s"] = "中文 text";
    // 2052 is 0x0804, so it does not fit in one byte and a reader that dropped the high byte would
    // return 4.
    d["i"] = 2052;
    d["b"] = true;
    // The zero byte would cut the data short if it were handled as a C string, and 0xFF is not
    // valid in UTF-8 text.
    d["data"] = plist::Data{0, 1, 0xFF};
    d["arr"] = plist::Array{plist::Value("a"), plist::Value(7)};
    plist::Dict inner;
    inner["K7M2"] = "VARNO";
    d["dict"] = inner;
    // Both rounds use the same path, so the binary write also has to replace an existing XML file.
    // readDict is not told the format and must recognise it.
    for (auto fmt : {plist::Format::Xml, plist::Format::Binary}) {
        std::string path = root.at("/tmp/p.plist");
        ASSERT_TRUE(plist::writeDict(path, d, fmt, 0600));
        struct stat st;
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        auto back = plist::readDict(path);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(*(*back)["s"].asString(), "中文 text");
        EXPECT_EQ(*(*back)["i"].asInt(), 2052);
        EXPECT_TRUE(*(*back)["b"].asBool());
        EXPECT_EQ(*(*back)["data"].asData(), (plist::Data{0, 1, 0xFF}));
        EXPECT_EQ((*back)["arr"].asArray()->size(), 2u);
        EXPECT_EQ(*(*back)["dict"].asDict()->at("K7M2").asString(), "VARNO");
    }
}

// Goes through the ways a read can yield nothing: no file, text that is no plist, an empty file,
// and a well-formed plist of the wrong kind.
TEST(PropertyList, BadFilesReadAsNothing) {
    test::TestRoot root;
    std::string err;
    EXPECT_FALSE(plist::readDict(root.at("/tmp/missing.plist"), &err).has_value());
    // The optional only says that there is no dictionary; the message carries the reason.
    EXPECT_FALSE(err.empty());
    test::writeFile(root.at("/tmp/garbage.plist"), "not a plist at all");
    EXPECT_FALSE(plist::readDict(root.at("/tmp/garbage.plist")).has_value());
    test::writeFile(root.at("/tmp/empty.plist"), "");
    EXPECT_FALSE(plist::readDict(root.at("/tmp/empty.plist")).has_value());
    // Valid XML with a valid root, but the top value is an array, and readDict accepts a
    // dictionary only.
    test::writeFile(root.at("/tmp/array.plist"),
                    "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><string>x</string></array></plist>");
    EXPECT_FALSE(plist::readDict(root.at("/tmp/array.plist"), &err).has_value());
}

TEST(PropertyList, FailedWriteLeavesOldFile) {
    test::TestRoot root;
    std::string path = root.at("/tmp/keep.plist");
    plist::Dict d;
    d["v"] = 1;
    // Made first, so that there is an older file to compare after the failed write to the other
    // path. That write fails because writeDict does not create folders; callers do so beforehand.
    ASSERT_TRUE(plist::writeDict(path, d));
    // A folder that does not exist: nothing is written, nothing left behind.
    EXPECT_FALSE(plist::writeDict(root.at("/tmp/nodir/x.plist"), d));
    EXPECT_EQ(*plist::readDict(path)->at("v").asInt(), 1);
}
