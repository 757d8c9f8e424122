// The 72-byte glyph record of the key-display transfer: a character's entry and its pair neighbour's.
#pragma once

constexpr unsigned int GLYPH_ENTRY_SIZE = 36;   // GBK code, UTF-16BE code, 32-byte dot matrix
constexpr unsigned int GLYPH_RECORD_SIZE = 72;  // two entries, the even-indexed glyph of the pair first

// Fills record for a GBK code inside the font's ranges. False when the code is in no range, its
// glyph is outside the image, or its UTF-16BE code cannot be made. A neighbour past the range's last
// lead byte leaves its entry zero; a neighbour without a Unicode mapping carries UTF-16BE code 00 00.
bool BuildGlyphRecord(const unsigned char* gbk, const unsigned char* image, unsigned int imageLength,
                      unsigned char* record);
