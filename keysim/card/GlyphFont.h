// The card's copy of the key-display font: 16 x 16 glyphs laid out by GBK code in five ranges,
// and the 72-byte glyph record that the host must send for a character.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace keysim {

class GlyphFont {
public:
    static constexpr size_t kEntry = 36;   // GBK code, UTF-16BE code, 32-byte dot matrix
    static constexpr size_t kRecord = 72;  // the even-indexed glyph of a pair first

    // The decrypted font image.
    explicit GlyphFont(std::vector<uint8_t> image) : m_image(std::move(image)) {}
    // The installed font file (the install folder's libJ6Dev_VARNO.dylib), decrypted with the
    // setting TOKEN_FONT_KEY (two-key triple DES, ECB). Throws std::runtime_error when it cannot.
    static GlyphFont installed();
    static std::string installedPath();

    // Whether a GBK code lies in one of the five ranges.
    static bool inRanges(uint8_t lead, uint8_t trail);
    // The record of a GBK code in the ranges; false when the code is in no range or has no UTF-16
    // character. A neighbour past its range's last lead byte is 36 zero bytes; a neighbour without
    // a UTF-16 character carries the code 00 00.
    bool record(uint8_t lead, uint8_t trail, std::vector<uint8_t>& out) const;
    // Position of the character's own entry in its record: 0 (even index) or 1.
    static int ownEntry(uint8_t lead, uint8_t trail);

    const std::vector<uint8_t>& image() const { return m_image; }

private:
    std::vector<uint8_t> m_image;
};

// Conversions of one character between GBK and UTF-16BE (iconv); false when it has no counterpart.
bool gbkToUtf16(uint8_t lead, uint8_t trail, uint8_t out[2]);
bool utf16ToGbk(const uint8_t in[2], uint8_t out[2]);

}  // namespace keysim
