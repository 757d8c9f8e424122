// The five GBK ranges of the key-display font image and the glyph address arithmetic over them.
#pragma once
#include <cstddef>

// One range of the font image: lead and trail bytes, and where its glyphs start in the image.
struct GBKRange {
    unsigned char leadLow, trailLow, leadHigh, trailHigh;
    unsigned int offset;
};

constexpr unsigned int FONT_GLYPH_SIZE = 32;        // 16 rows of 2 bytes
constexpr unsigned int FONT_IMAGE_SIZE = 0x0B3B40;  // end of the last range

// Searched in this order; the first range holding a code wins.
extern const GBKRange GBKTable[5];

// The range row and the byte offset of the glyph within that range. False for a lead byte without
// bit 7 and for codes outside every range.
bool GetFontMatrixAddr(const unsigned char* code, int& range, unsigned int& offset);

// Copies the 32-byte glyph of a GBK code from the image. False (out untouched) when the code is in
// no range or its glyph lies beyond imageLength.
bool GetDotMatrix(const unsigned char* code, const unsigned char* image, unsigned int imageLength,
                  unsigned char* out);

// Index of a code within its range (lead offset × trails per lead + trail offset).
unsigned int GlyphIndex(const GBKRange& r, const unsigned char* code);

// The neighbour of a code that shares its glyph record: the preceding code for an odd index, the
// following one for an even index, wrapping between lead bytes. False when it falls past the range's
// last lead byte or before its first (the record then carries an empty entry).
bool GlyphPartner(const GBKRange& r, const unsigned char* code, unsigned char* partner);
