// Loading the built font file: decryption, the digest check, and glyphs that match the source font.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "FontDigest.h"
#include "GBKTable.h"
#include "LoadFontMap.h"
#include "TestRoot.h"
#include "platform/Paths.h"

namespace {

// Loads the encrypted font file through CLoadFontMap, from the install folder or from a given
// path, and checks what comes out. The file and the key setting have to be in place before the
// object is constructed, so a test builds a new one after changing either. IsUsable tells whether
// the file was accepted; glyphs are then read from the decrypted image and compared with the hex
// font.
std::string BuiltFont() {
    return BANKSIGN_BUILT_FONT;
}

std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void Write(const std::string& path, const std::string& bytes) {
    ulvex::test::writeFile(path, bytes);
}

TEST(FontLoad, BuiltFileLoadsFromTheInstallFolder) {
    ulvex::test::TestRoot root;
    const std::string font = Read(BuiltFont());
    // The encrypted file is exactly as long as the image, since the cipher adds no padding.
    ASSERT_EQ(font.size(), FONT_IMAGE_SIZE);
    EXPECT_EQ(CLoadFontMap::FontPath(), root.path() + "//Library/Application Support/Halvinor/VARNO_DAvi_Halvinor/libJ6Dev_VARNO.dylib");
    {
        // Constructed before the font is written: a missing file must leave the map unusable, not
        // throw.
        CLoadFontMap missing;
        EXPECT_FALSE(missing.IsUsable());
    }
    Write(ulvex::paths::installDir() + "/libJ6Dev_VARNO.dylib", font);
    CLoadFontMap map;
    ASSERT_TRUE(map.IsUsable());
    EXPECT_EQ(map.Length(), FONT_IMAGE_SIZE);
    // The first 0x800 bytes precede every range and stay empty.
    for (unsigned i = 0; i < 0x800; ++i) ASSERT_EQ(map.Image()[i], 0) << i;
}

// Glyphs of the image against the hex font they were rendered from (code point -> rows).
TEST(FontLoad, GlyphsMatchTheSourceFont) {
    if (ULVEX_FONT_GENERATED_PATTERNS) GTEST_SKIP() << "font file built from generated patterns";
    CLoadFontMap map(BuiltFont());
    ASSERT_TRUE(map.IsUsable());
    const struct {
        unsigned char gbk[2];
        const char* line;  // the line of the hex font
    } glyphs[] = {{{0xD6, 0xD0}, "4E2D:"}, {{0xB0, 0xA1}, "554A:"}, {{0x81, 0x40}, "4E02:"}, {{0xA1, 0xA1}, "3000:"}};
    std::ifstream hex("/usr/share/unifont/unifont.hex");
    std::string line, all;
    while (std::getline(hex, line)) all += line + "\n";
    for (const auto& g : glyphs) {
        // The leading newline ties the match to the start of a line, so it cannot hit the tail of
        // a longer code point. The rows begin 6 characters on, past the newline, four digits and
        // the colon; their 64 hex digits are the glyph's 32 bytes.
        const size_t at = all.find(std::string("\n") + g.line);
        ASSERT_NE(at, std::string::npos) << g.line;
        const std::string rows = all.substr(at + 6, 64);
        unsigned char out[32];
        ASSERT_TRUE(GetDotMatrix(g.gbk, map.Image(), map.Length(), out));
        std::string got;
        char two[3];
        for (unsigned char b : out) std::snprintf(two, sizeof two, "%02X", b), got += two;
        EXPECT_EQ(got, rows) << g.line;
    }
}

TEST(FontLoad, RejectsDamagedFilesAndAnotherKey) {
    ulvex::test::TestRoot root;
    const std::string font = Read(BuiltFont());
    const std::string path = root.at("/font.bin");
    std::string flipped = font;
    // In ECB a changed bit garbles only its own 8-byte block, here 0x800 to 0x807, so the length
    // stays right and the digest has to catch it.
    flipped[0x800 + 5] ^= 0x01;
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {{"empty", ""}, {"one bit flipped", flipped}, {"not whole blocks", font.substr(0, font.size() - 3)},
                 {"truncated by a block", font.substr(0, font.size() - 8)}};
    for (const auto& c : cases) {
        Write(path, c.bytes);
        CLoadFontMap map(path);
        EXPECT_FALSE(map.IsUsable()) << c.what;
    }
    Write(path, font);
    setenv("ULVEX_TOKEN_FONT_KEY", "00112233445566778899aabbccddeeff", 1);
    {
        CLoadFontMap map(path);
        EXPECT_FALSE(map.IsUsable());
    }
    // A failed EXPECT does not end the test, so the variable is removed either way. The same file
    // then loads, which shows that the refusal came from the key.
    unsetenv("ULVEX_TOKEN_FONT_KEY");
    CLoadFontMap map(path);
    EXPECT_TRUE(map.IsUsable());
}

}  // namespace
