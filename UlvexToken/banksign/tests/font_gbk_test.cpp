// GBK ranges of the font image, glyph addresses, pair neighbours and the iconv conversion.
#include <gtest/gtest.h>

#include <vector>

#include "CodeConvert.h"
#include "GBKTable.h"

namespace {

// Checks the arithmetic that takes a two-byte GBK code to its glyph in the font image. A code
// first resolves to a row of GBKTable and a byte offset within that row; adding the row's own
// offset gives the place in the image. The row also decides which glyph is a code's pair
// neighbour, so the address lookup has to come first. Conversion between GBK and UTF-16BE is
// tested on its own, without the table.
struct AddrCase {
    unsigned char lead, trail;
    bool found;
    int range;
    unsigned int offset;
};

TEST(FontGbk, GlyphAddressesAcrossTheRanges) {
    const AddrCase cases[] = {
        {0xB0, 0xA1, true, 0, 0},                       // first glyph of row 0: address 0x800
        {0xB0, 0xA2, true, 0, 32},
        {0xF7, 0xFE, true, 0, (71 * 94 + 93) * 32},     // last of row 0
        {0xA1, 0xA1, true, 1, 0},
        {0x81, 0xFE, true, 2, 190 * 32},                // 191 glyphs per lead byte
        {0x82, 0x40, true, 2, 191 * 32},
        {0xA8, 0x40, true, 3, 0},
        {0xFE, 0xA0, true, 3, (86 * 97 + 96) * 32},
        {0xA1, 0x40, true, 4, 0},
        {0xA7, 0xA0, true, 4, (6 * 97 + 96) * 32},
        {0x41, 0x42, false, 0, 0},                      // no bit 7
        {0x80, 0x40, false, 0, 0},
        {0xF8, 0xA1, false, 0, 0},                      // user-defined area
        {0xB0, 0x40, true, 3, 8 * 97 * 32},             // lead of row 0, trail of row 3
    };
    // F7 FE, for example, is lead 71 and trail 93 of row 0, so its glyph index is 71 * 94 + 93 =
    // 6767 and its offset 216544.
    for (const AddrCase& c : cases) {
        const unsigned char code[2] = {c.lead, c.trail};
        int range = -1;
        unsigned int offset = 0;
        SCOPED_TRACE(testing::Message() << std::hex << int(c.lead) << " " << int(c.trail));
        ASSERT_EQ(GetFontMatrixAddr(code, range, offset), c.found);
        if (!c.found) continue;
        if (c.lead == 0xB0 && c.trail == 0xA1) {
            EXPECT_EQ(GBKTable[range].offset + offset, 0x800u);
        }
        EXPECT_EQ(range, c.range);
        EXPECT_EQ(offset, c.offset);
    }
}

TEST(FontGbk, RangesTileTheImageWithoutGaps) {
    for (int i = 0; i < 5; ++i) {
        const GBKRange& r = GBKTable[i];
        const unsigned int glyphs = (r.leadHigh - r.leadLow + 1u) * (r.trailHigh - r.trailLow + 1u);
        // The last row has no successor, so it must end at the image size. Row 0 holds 72 leads by
        // 94 trails, 6768 glyphs of 32 bytes, and so runs from 0x800 to 0x35600, where row 1 has
        // to start.
        const unsigned int end = i < 4 ? GBKTable[i + 1].offset : static_cast<unsigned int>(FONT_IMAGE_SIZE);
        EXPECT_EQ(r.offset + glyphs * FONT_GLYPH_SIZE, end) << "row " << i;
    }
}

TEST(FontGbk, DotMatrixStaysInsideTheImage) {
    // Leaves room for exactly two glyphs after 0x800: B0 A2 fills the last 32 bytes, from 0x820,
    // and B0 A3 would start at 0x840, the image's end, so it is refused.
    std::vector<unsigned char> image(0x800 + 64);
    image[0x800 + 32] = 0xAB;
    unsigned char out[32] = {0};
    const unsigned char second[2] = {0xB0, 0xA2}, third[2] = {0xB0, 0xA3};
    ASSERT_TRUE(GetDotMatrix(second, image.data(), static_cast<unsigned>(image.size()), out));
    EXPECT_EQ(out[0], 0xAB);
    EXPECT_FALSE(GetDotMatrix(third, image.data(), static_cast<unsigned>(image.size()), out));
}

struct PartnerCase {
    unsigned char lead, trail;
    bool has;
    unsigned char pLead, pTrail;
};

// Pairs follow the glyph index within a row, not the trail byte: 81 FE has index 190, so its
// partner is 191, which is 82 40. Row 3 has 87 * 97 = 8439 glyphs, an odd number, which leaves its
// last one alone.
TEST(FontGbk, PairNeighbourWrapsAcrossLeadBytes) {
    const PartnerCase cases[] = {
        {0xB0, 0xA1, true, 0xB0, 0xA2},  // even: the following glyph
        {0xB0, 0xA2, true, 0xB0, 0xA1},  // odd: the preceding glyph
        {0x81, 0xFE, true, 0x82, 0x40},  // even at the highest trail: next lead byte
        {0x82, 0x40, true, 0x81, 0xFE},  // odd at the lowest trail: previous lead byte
        {0xFE, 0xA0, false, 0, 0},       // even, last glyph of row 3: nothing follows
    };
    for (const PartnerCase& c : cases) {
        const unsigned char code[2] = {c.lead, c.trail};
        int range = 0;
        unsigned int offset = 0;
        ASSERT_TRUE(GetFontMatrixAddr(code, range, offset));
        unsigned char p[2] = {0, 0};
        SCOPED_TRACE(testing::Message() << std::hex << int(c.lead) << " " << int(c.trail));
        ASSERT_EQ(GlyphPartner(GBKTable[range], code, p), c.has);
        if (c.has) {
            EXPECT_EQ(p[0], c.pLead);
            EXPECT_EQ(p[1], c.pTrail);
        }
    }
}

TEST(FontGbk, ConvertsKnownCodePointsAndRefusesInvalidBytes) {
    const struct {
        unsigned char gbk[2], utf16[2];
    } known[] = {{{0xD6, 0xD0}, {0x4E, 0x2D}}, {{0xB0, 0xA1}, {0x55, 0x4A}}, {{0xA1, 0xA1}, {0x30, 0x00}},
                 {{0x81, 0x40}, {0x4E, 0x02}}};
    for (const auto& k : known) {
        unsigned char out[2];
        ASSERT_TRUE(ConvertChar2("GBK", "UTF-16BE", k.gbk, out));
        EXPECT_EQ(out[0], k.utf16[0]);
        EXPECT_EQ(out[1], k.utf16[1]);
        ASSERT_TRUE(ConvertChar2("UTF-16BE", "GBK", k.utf16, out));
        EXPECT_EQ(out[0], k.gbk[0]);
        EXPECT_EQ(out[1], k.gbk[1]);
    }
    unsigned char out[2];
    // FF is no GBK lead byte, and AC 00 is a Hangul syllable, for which GBK has no code.
    const unsigned char invalid[2] = {0xFF, 0xFF}, hangul[2] = {0xAC, 0x00}, ascii[2] = {'A', 'B'};
    EXPECT_FALSE(ConvertChar2("GBK", "UTF-16BE", invalid, out));
    EXPECT_FALSE(ConvertChar2("UTF-16BE", "GBK", hangul, out));
    EXPECT_FALSE(ConvertChar2("GBK", "UTF-16BE", ascii, out));  // two characters, not one
    char buf[8];
    // The result is 1 for success and 0 for failure, here because iconv knows no such character
    // set.
    EXPECT_EQ(code_convert("GBK", "NO-SUCH-CODE", "ab", 2, buf, sizeof buf), 0);
    EXPECT_EQ(code_convert("GBK", "UTF-16BE", "\xD6\xD0", 2, buf, sizeof buf), 1);
}

}  // namespace
