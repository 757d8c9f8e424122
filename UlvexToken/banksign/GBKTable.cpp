// The GBK ranges of the key-display font and the arithmetic that places a glyph in the image.
#include "GBKTable.h"

#include <cstring>

// Places GBK codes in the font image through a table of packed ranges. GetFontMatrixAddr finds the
// row and the offset within it, GetDotMatrix adds the row's start and copies the glyph, and
// GlyphPartner uses the same index to pair neighbours. Each row starts where the previous one
// ends: the first holds 72 * 94 glyphs of 32 bytes, so 0x800 + 0x34E00 gives 0x35600.
const GBKRange GBKTable[5] = {
    {0xB0, 0xA1, 0xF7, 0xFE, 0x000800},
    {0xA1, 0xA1, 0xAA, 0xFE, 0x035600},
    {0x81, 0x40, 0xA0, 0xFE, 0x03CB80},
    {0xA8, 0x40, 0xFE, 0xA0, 0x06C780},
    {0xA1, 0x40, 0xA7, 0xA0, 0x0AE660},
};

unsigned int GlyphIndex(const GBKRange& r, const unsigned char* code) {
    // Both ends are inclusive, hence the 1: A1 to FE is 94 trails, so B1 A1 has index 94 in the
    // first row.
    const unsigned int perLead = r.trailHigh - r.trailLow + 1u;
    return (code[0] - r.leadLow) * perLead + (code[1] - r.trailLow);
}

bool GetFontMatrixAddr(const unsigned char* code, int& range, unsigned int& offset) {
    if (code == nullptr || (code[0] & 0x80) == 0) return false;
    for (int i = 0; i < 5; ++i) {
        const GBKRange& r = GBKTable[i];
        if (code[0] >= r.leadLow && code[0] <= r.leadHigh && code[1] >= r.trailLow && code[1] <= r.trailHigh) {
            range = i;
            offset = GlyphIndex(r, code) * FONT_GLYPH_SIZE;
            return true;
        }
    }
    return false;
}

bool GetDotMatrix(const unsigned char* code, const unsigned char* image, unsigned int imageLength,
                  unsigned char* out) {
    int range = 0;
    unsigned int offset = 0;
    if (image == nullptr || !GetFontMatrixAddr(code, range, offset)) return false;
    const unsigned long long addr = static_cast<unsigned long long>(GBKTable[range].offset) + offset;
    // The sum is 64 bits wide, so it cannot wrap past this bound.
    if (addr + FONT_GLYPH_SIZE > imageLength) return false;
    std::memcpy(out, image + addr, FONT_GLYPH_SIZE);
    return true;
}

bool GlyphPartner(const GBKRange& r, const unsigned char* code, unsigned char* partner) {
    unsigned int lead = code[0], trail = code[1];
    if (GlyphIndex(r, code) % 2 == 1) {
        if (trail == r.trailLow) {
            if (lead == r.leadLow) return false;
            --lead;
            trail = r.trailHigh;
        } else {
            --trail;
        }
    } else {
        // Rows with an odd number of trails have pairs that cross lead bytes: 81 FE has index 190,
        // and its partner is 82 40 with index 191.
        if (trail == r.trailHigh) {
            ++lead;
            trail = r.trailLow;
        } else {
            ++trail;
        }
        if (lead > r.leadHigh) return false;
    }
    partner[0] = static_cast<unsigned char>(lead);
    partner[1] = static_cast<unsigned char>(trail);
    return true;
}
