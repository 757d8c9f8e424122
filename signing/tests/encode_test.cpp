// EncodeTrsmit: GB18030 bytes from the published code table, UTF-8 passed as given, and text that
// is not well-formed UTF-8 refused.
#include <gtest/gtest.h>

#include <string>

#include "EncodeTrsmit.h"

namespace {

std::string Convert(unsigned encoding, const std::string& text, bool* ok = nullptr) {
    unsigned char* out = nullptr;
    size_t length = 0;
    EncodeTrsmit(encoding, text.data(), text.size(), &out, &length);
    if (ok) *ok = out != nullptr;
    std::string r = out ? std::string(reinterpret_cast<char*>(out), length) : std::string();
    if (out) EXPECT_EQ(out[length], 0) << "the converted bytes end with a NUL";
    delete[] out;
    return r;
}

TEST(EncodeTrsmit, Gb18030FromTheCodeTable) {
    struct Case {
        const char* utf8;
        const char* gb18030;
    } cases[] = {
        {"abc", "abc"},
        {"\xE4\xB8\xAD\xE6\x96\x87", "\xD6\xD0\xCE\xC4"},     // two-byte GBK area
        {"\xC3\xA9", "\xA8\xA6"},                             // U+00E9
        {"\xC2\x80", "\x81\x30\x81\x30"},                     // U+0080: four bytes from two
        {"\xE2\x82\xAC", "\xA2\xE3"},                         // U+20AC
        {"\xF0\x9F\x98\x80", "\x94\x39\xFC\x36"},             // U+1F600, beyond the BMP
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.utf8);
        EXPECT_EQ(Convert(0, c.utf8), c.gb18030);
        EXPECT_EQ(Convert(1, c.utf8), c.utf8);
    }
}

// Every character of the text doubling (U+0080..U+07FF mostly take four bytes) still fits.
TEST(EncodeTrsmit, RoomForTheGrowthOfGb18030) {
    std::string text;
    for (int i = 0; i < 500; ++i) text += "\xC2\x80";
    const std::string out = Convert(0, text);
    ASSERT_EQ(out.size(), 2 * text.size());
    EXPECT_EQ(out.substr(0, 4), "\x81\x30\x81\x30");
}

TEST(EncodeTrsmit, RefusesWhatIsNotUtf8OrAnUnknownEncoding) {
    const char* bad[] = {
        "\xC0\xAF",          // overlong '/'
        "\xE0\x80\xAF",      // overlong
        "\xED\xA0\x80",      // surrogate U+D800
        "\xF4\x90\x80\x80",  // above U+10FFFF
        "\xE4\xB8",          // cut short
        "\x80",              // lone continuation
        "\xD6\xD0",          // GBK bytes, not UTF-8
    };
    for (const char* b : bad) {
        for (unsigned encoding : {0u, 1u}) {
            bool ok = true;
            Convert(encoding, std::string("x") + b + "y", &ok);
            EXPECT_FALSE(ok) << "encoding " << encoding;
        }
    }
    bool ok = true;
    Convert(2, "abc", &ok);
    EXPECT_FALSE(ok);
}

}  // namespace
