// Glyph records built from the decrypted font image.
#include "FontMapRecord.h"

#include <cstring>

#include "CodeConvert.h"
#include "GBKTable.h"

namespace {

// One entry; strict: the UTF-16BE code must convert. Otherwise it is written as 00 00.
bool FillEntry(const unsigned char* gbk, bool strict, const unsigned char* image, unsigned int imageLength,
               unsigned char* entry) {
    // The code bytes go in first, so the entry reads GBK code, UTF-16BE code, then the glyph at
    // byte 4.
    entry[0] = gbk[0];
    entry[1] = gbk[1];
    if (!ConvertChar2("GBK", "UTF-16BE", gbk, entry + 2)) {
        if (strict) return false;
        entry[2] = entry[3] = 0;
    }
    // A missing glyph fails the entry even when strict is false; only a missing Unicode code is
    // tolerated.
    return GetDotMatrix(gbk, image, imageLength, entry + 4);
}

}  // namespace

bool BuildGlyphRecord(const unsigned char* gbk, const unsigned char* image, unsigned int imageLength,
                      unsigned char* record) {
    int range = 0;
    unsigned int offset = 0;
    if (!GetFontMatrixAddr(gbk, range, offset)) return false;
    const GBKRange& r = GBKTable[range];
    // Parity picks the half: B0 A1 has index 0 and goes to bytes 0 to 35, B0 A2 has index 1 and
    // goes to bytes 36 to 71.
    const bool odd = GlyphIndex(r, gbk) % 2 == 1;
    unsigned char* own = record + (odd ? GLYPH_ENTRY_SIZE : 0);
    unsigned char* other = record + (odd ? 0 : GLYPH_ENTRY_SIZE);
    // Clearing comes before filling, because a code without a partner leaves the other half
    // untouched.
    std::memset(record, 0, GLYPH_RECORD_SIZE);
    if (!FillEntry(gbk, true, image, imageLength, own)) return false;
    unsigned char partner[2];
    if (GlyphPartner(r, gbk, partner) && !FillEntry(partner, false, image, imageLength, other)) return false;
    return true;
}
