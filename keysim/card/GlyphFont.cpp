/*
 * Finds a character's 16 x 16 glyph by turning its GBK code into an index within one of five
 * ranges and that index into an offset in the font image. installed() reads and decrypts the font
 * file into a GlyphFont, which keeps the image in memory. record() pairs even and odd indexes, so
 * it also fetches the character's neighbour, and iconv supplies both UTF-16 codes.
 */
#include "GlyphFont.h"

#include <iconv.h>
#include <openssl/crypto.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "CardCrypto.h"
#include "platform/Paths.h"
#include "platform/Settings.h"

namespace keysim {

namespace {

struct Range {
    uint8_t leadLow, trailLow, leadHigh, trailHigh;
    uint32_t offset;
};
// The blocks lie end to end: the first has 72 leads of 94 trails, 6768 glyphs of 32 bytes or
// 0x34E00, and 0x0800 + 0x34E00 is the second offset. No code falls in two ranges.
const Range kRanges[] = {
    {0xB0, 0xA1, 0xF7, 0xFE, 0x000800}, {0xA1, 0xA1, 0xAA, 0xFE, 0x035600}, {0x81, 0x40, 0xA0, 0xFE, 0x03CB80},
    {0xA8, 0x40, 0xFE, 0xA0, 0x06C780}, {0xA1, 0x40, 0xA7, 0xA0, 0x0AE660},
};

const Range* rangeOf(uint8_t lead, uint8_t trail) {
    if (!(lead & 0x80)) return nullptr;
    for (const Range& r : kRanges)
        if (lead >= r.leadLow && lead <= r.leadHigh && trail >= r.trailLow && trail <= r.trailHigh) return &r;
    return nullptr;
}

// The code must already lie in r. B1 A1 in the first range is 1 * 94 + 0 = 94, so its matrix
// starts at 0x0800 + 94 * 32 = 0x13C0.
uint32_t indexIn(const Range& r, uint8_t lead, uint8_t trail) {
    return uint32_t(lead - r.leadLow) * uint32_t(r.trailHigh - r.trailLow + 1) + uint32_t(trail - r.trailLow);
}

bool convert(const char* from, const char* to, const uint8_t in[2], uint8_t out[2]) {
    iconv_t cd = iconv_open(to, from);
    if (cd == iconv_t(-1)) return false;
    char inBuf[2] = {char(in[0]), char(in[1])};
    char outBuf[8];
    char* ip = inBuf;
    char* op = outBuf;
    size_t inLeft = 2, outLeft = sizeof outBuf;
    const size_t n = iconv(cd, &ip, &inLeft, &op, &outLeft);
    iconv_close(cd);
    // Exactly two bytes must come out, which turns away characters whose GBK form is a single
    // byte, such as ASCII.
    if (n == size_t(-1) || inLeft != 0 || sizeof outBuf - outLeft != 2) return false;
    out[0] = uint8_t(outBuf[0]), out[1] = uint8_t(outBuf[1]);
    return true;
}

}  // namespace

bool gbkToUtf16(uint8_t lead, uint8_t trail, uint8_t out[2]) {
    const uint8_t in[2] = {lead, trail};
    return convert("GBK", "UTF-16BE", in, out);
}

bool utf16ToGbk(const uint8_t in[2], uint8_t out[2]) { return convert("UTF-16BE", "GBK", in, out); }

std::string GlyphFont::installedPath() { return ulvex::paths::installDir() + "/libJ6Dev_VARNO.dylib"; }

GlyphFont GlyphFont::installed() {
    std::ifstream f(installedPath(), std::ios::binary);
    if (!f) throw std::runtime_error("the card finds no font file");
    const std::vector<uint8_t> encrypted((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::vector<uint8_t> key = ulvex::settings::getBytes("TOKEN_FONT_KEY");
    std::vector<uint8_t> image;
    const bool ok = key.size() == 16 && !encrypted.empty() &&
                    crypto::ecb("DES-EDE-ECB", key, encrypted, false, false, image);
    OPENSSL_cleanse(key.data(), key.size());
    if (!ok) throw std::runtime_error("the card cannot decrypt the font file");
    return GlyphFont(std::move(image));
}

bool GlyphFont::inRanges(uint8_t lead, uint8_t trail) { return rangeOf(lead, trail) != nullptr; }

int GlyphFont::ownEntry(uint8_t lead, uint8_t trail) {
    const Range* r = rangeOf(lead, trail);
    return r && (indexIn(*r, lead, trail) & 1) ? 1 : 0;
}

bool GlyphFont::record(uint8_t lead, uint8_t trail, std::vector<uint8_t>& out) const {
    const Range* r = rangeOf(lead, trail);
    if (!r) return false;
    // Fills one entry at e. The character's own entry fails without a UTF-16 code or a complete
    // matrix; a neighbour's matrix beyond the image just stays zero.
    auto entry = [&](uint8_t l, uint8_t t, uint8_t* e, bool own) {
        e[0] = l, e[1] = t;
        if (!gbkToUtf16(l, t, e + 2)) {
            if (own) return false;
            e[2] = e[3] = 0;
        }
        const uint64_t at = uint64_t(r->offset) + uint64_t(indexIn(*r, l, t)) * 32;
        if (at + 32 <= m_image.size()) std::memcpy(e + 4, m_image.data() + at, 32);
        else if (own) return false;
        return true;
    };
    out.assign(kRecord, 0);
    const bool odd = indexIn(*r, lead, trail) & 1;
    uint8_t* own = out.data() + (odd ? kEntry : 0);
    uint8_t* other = out.data() + (odd ? 0 : kEntry);
    if (!entry(lead, trail, own, true)) return false;
    if (odd) {
        // An odd index is never a range's first glyph.
        if (trail == r->trailLow) entry(uint8_t(lead - 1), r->trailHigh, other, false);
        else entry(lead, uint8_t(trail - 1), other, false);
    } else if (trail == r->trailHigh) {
        // Rows of 191 or 97 glyphs are odd in length, so a pair can span two leads: 81 FE has
        // index 190 and its partner is 82 40, index 191.
        if (lead < r->leadHigh) entry(uint8_t(lead + 1), r->trailLow, other, false);
    } else {
        entry(lead, uint8_t(trail + 1), other, false);
    }
    return true;
}

}  // namespace keysim
