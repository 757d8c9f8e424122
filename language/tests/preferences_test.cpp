/*
 * Checks that preferences written through SetValue come back through GetValue, and that the
 * property list on disk stays readable under damaged input, odd bytes, oversized values and
 * concurrent writers. Each test on files creates its own root first, and often reads the file
 * directly as well, so that an error shared by both functions cannot hide. Writers coordinate
 * through a lock file beside the preference file, and the last two tests cover its effect and what
 * happens when it is a link.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "LanguageFixture.h"
#include "PlistText.h"
#include "language/HVRLocalized.h"
#include "platform/PropertyList.h"

using j6test::LanguageRoot;

namespace {
// When the tool is absent the test that uses it leaves out that one check and still runs the
// others.
bool haveXmllint() { return ::access("/usr/bin/xmllint", X_OK) == 0; }
}  // namespace

TEST(Preferences, SetValueAndGetValue) {
    LanguageRoot root;
    // Missing file: "" for any key; a new file holds only what was set.
    EXPECT_EQ(HVRLocalized::GetValue(std::string("WarningMsg")), std::string());
    // The last argument selects the file: true for the user's, false for the local one.
    HVRLocalized::SetValue(std::string("0"), std::string("UlangId"), true);
    auto dict = ulvex::plist::readDict(root.userPrefs());
    ASSERT_TRUE(dict);
    EXPECT_EQ(dict->size(), 1u);
    EXPECT_EQ(*dict->at("UlangId").asString(), "0");
    EXPECT_EQ(HVRLocalized::GetValue(std::string("UlangId")), std::string("0"));
    // An absent file gives "", but a file that exists without the key gives nil, so callers must
    // handle both results.
    EXPECT_EQ(HVRLocalized::GetValue(std::string("WarningMsg")), std::nullopt);  // file without the key
    EXPECT_EQ(HVRLocalized::GetValue(std::string("")), std::string());
    EXPECT_EQ(HVRLocalized::GetValue(std::nullopt), std::string());

    // langId is stored as LCID text, whatever designation was given.
    for (auto [given, stored] : {std::pair{"English(US)", "1033"}, {"zh-Hant", "1028"}, {"nonsense", "2052"}}) {
        // Only langId is converted: "English(US)" is stored as 1033, and "nonsense" falls to 2052.
        // The value "0" under UlangId above was stored as it stood.
        HVRLocalized::SetValue(std::string(given), std::string("langId"), true);
        EXPECT_EQ(HVRLocalized::GetValue(std::string("langId")), std::string(stored)) << given;
    }
    EXPECT_EQ(HVRLocalized::GetValue(std::string("UlangId")), std::string("0"));  // kept

    // nil value or key does nothing; the local domain is a separate file.
    HVRLocalized::SetValue(std::nullopt, std::string("UlangId"), true);
    HVRLocalized::SetValue(std::string("x"), std::nullopt, true);
    EXPECT_EQ(HVRLocalized::GetValue(std::string("UlangId")), std::string("0"));
    HVRLocalized::SetValue(std::string("1028"), std::string("langId"), false);
    EXPECT_EQ(*ulvex::plist::readDict(root.localPrefs())->at("langId").asString(), "1028");
    // The user file still holds 2052 from the last round of the loop, so the write of 1028 to the
    // local file did not reach it.
    EXPECT_EQ(HVRLocalized::GetValue(std::string("langId")), std::string("2052"));
}

// A write has to read the existing entries first; when that fails it gives up, because writing a
// new file would discard whatever could still be recovered from the old one.
TEST(Preferences, DamagedFileIsLeftUntouched) {
    LanguageRoot root;
    const std::string damaged = "<?xml version=\"1.0\"?><plist><dict><key>a</key>";
    ulvex::test::writeFile(root.userPrefs(), damaged);
    HVRLocalized::SetValue(std::string("0"), std::string("UlangId"), true);
    EXPECT_EQ(ulvex::test::readFile(root.userPrefs()), damaged);
    EXPECT_EQ(HVRLocalized::GetValue(std::string("UlangId")), std::string());
}

// The texts try to close elements early, smuggle in a second dictionary, or carry bytes that XML
// or UTF-8 forbids. After each write the whole file must still parse.
TEST(Preferences, HostileTextKeepsTheFileReadable) {
    LanguageRoot root;
    std::string junk;
    for (int i = 1; i < 256; i++) junk += static_cast<char>(i);  // every byte but NUL
    const std::string hostile[] = {
        "<script>alert(1)</script> & &amp; &#0; ]]> <![CDATA[x]]>",
        "</string></dict></plist><plist><dict><key>langId</key><string>1033",
        junk,
        "\xC0\xAF overlong, \xED\xA0\x80 surrogate, \xEF\xBF\xBE nonchar, \xF4\x90\x80\x80 too big",
        std::string(300000, 'W') + "中文",
        "提示：请核对\\n签名内容",
    };
    for (const std::string& text : hostile) {
        HVRLocalized::SetValue(text, std::string("WarningMsg"), true);
        HVRLocalized::SetValue(text, text, true);  // hostile keys too
        auto dict = ulvex::plist::readDict(root.userPrefs());
        ASSERT_TRUE(dict) << "file became unreadable";
        // What is read back equals the filtered text, not the input, wherever the input held
        // forbidden bytes.
        std::string expected = j6lang::plistSafeText(text);
        EXPECT_EQ(HVRLocalized::GetValue(std::string("WarningMsg")), expected);
        // Keys pass through the same filter as values, so the entry is found under the filtered
        // key.
        EXPECT_EQ(dict->count(expected), 1u);
        if (haveXmllint()) {  // an XML parser no one here wrote must accept the file too
            EXPECT_EQ(j6test::runProgram("/usr/bin/xmllint", {"--noout", "--nonet", root.userPrefs()}), 0);
        }
    }
    // Valid text, markup characters included, is stored exactly as given.
    EXPECT_EQ(j6lang::plistSafeText(hostile[0]), hostile[0]);
    EXPECT_EQ(j6lang::plistSafeText(hostile[5]), hostile[5]);
}

TEST(PlistText, ReplacesWhatXmlForbids) {
    const std::string fffd = "\xEF\xBF\xBD";
    struct Case { std::string in, out; };
    // Replacement goes byte by byte for broken sequences: the two bytes of the cut sequence give
    // two replacement characters. A complete but forbidden character such as EF BF BF gives just
    // one. Tab, line feed, carriage return and 7F are allowed in XML and stay.
    const Case cases[] = {
        {"a\tb\nc\rd", "a\tb\nc\rd"},
        {std::string("a\0b", 3), "a" + fffd + "b"},
        {"\x01\x1F\x7F", fffd + fffd + "\x7F"},
        {"\xFF", fffd},
        {"\xE4\xB8", fffd + fffd},              // cut sequence
        {"\xE4\xB8\xAD", "\xE4\xB8\xAD"},       // 中
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},  // outside the BMP
        {"\xEF\xBF\xBF", fffd},
    };
    for (const Case& c : cases) EXPECT_EQ(j6lang::plistSafeText(c.in), c.out);
}

TEST(Preferences, TooLongValueIsNotStored) {
    LanguageRoot root;
    HVRLocalized::SetValue(std::string("short"), std::string("WarningMsg"), true);
    // This is 1,048,577 bytes, one more than 2 to the power of 20. The write is dropped whole,
    // neither shortened nor clearing the earlier value.
    HVRLocalized::SetValue(std::string((1u << 20) + 1, 'x'), std::string("WarningMsg"), true);
    EXPECT_EQ(HVRLocalized::GetValue(std::string("WarningMsg")), std::string("short"));
}

// Each write reads, changes and replaces the whole file, so without a lock that works between
// processes and between threads, one writer would overwrite another's new keys.
TEST(Preferences, ConcurrentWritersLoseNothing) {
    LanguageRoot root;
    const int perWriter = 60;
    // Two processes and, inside this one, two threads, each setting keys of its own.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit, so it runs no destructors or exit handlers and never returns
    // into the test runner.
    if (child == 0) {
        for (int i = 0; i < perWriter; i++)
            HVRLocalized::SetValue(std::to_string(i), "child" + std::to_string(i), true);
        ::_exit(0);
    }
    auto writer = [&](const std::string& prefix) {
        for (int i = 0; i < perWriter; i++) HVRLocalized::SetValue(std::to_string(i), prefix + std::to_string(i), true);
    };
    std::thread a(writer, "a"), b(writer, "b");
    a.join();
    b.join();
    int status = 0;
    // The child must have finished before the file is counted.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    auto dict = ulvex::plist::readDict(root.userPrefs());
    ASSERT_TRUE(dict);
    // Three writers with 60 distinct keys each give 180 entries; a single lost update makes the
    // number smaller.
    EXPECT_EQ(dict->size(), 3u * perWriter);
    for (const char* prefix : {"child", "a", "b"})
        for (int i = 0; i < perWriter; i++)
            EXPECT_EQ(HVRLocalized::GetValue(prefix + std::to_string(i)), std::to_string(i)) << prefix << i;

    // The lock file beside it is a plain file, never followed through a link.
    struct stat st;
    // lstat reports on the name itself, where stat would follow a link and describe its target.
    ASSERT_EQ(::lstat((root.userPrefs() + ".lock").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST(Preferences, LockFileLinkIsNotFollowed) {
    LanguageRoot root;
    ulvex::test::makeDirs(root.path() + "/home/Library/Preferences");
    std::string target = root.at("/tmp/elsewhere");
    // The target does not exist yet, so opening the lock for creation through the link would
    // create it and be noticed below.
    ASSERT_EQ(::symlink(target.c_str(), (root.userPrefs() + ".lock").c_str()), 0);
    HVRLocalized::SetValue(std::string("0"), std::string("UlangId"), true);
    EXPECT_NE(::access(target.c_str(), F_OK), 0);                // nothing created through the link
    EXPECT_NE(::access(root.userPrefs().c_str(), F_OK), 0);       // and no write without the lock
}
