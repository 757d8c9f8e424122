// Build-time tool: renders the 16 x 16 key-display font image for the GBK ranges, encrypts it with
// the font key and writes the font file and a header holding the SHA-1 of the image.
//
//   ulvex_fontgen HEXFONT OUTFILE OUTHEADER
//
// HEXFONT is a font in the "code:hexrows" text form (16 rows of 2 bytes, or of 1 byte for half-width
// glyphs); when it cannot be read, every glyph gets a generated pattern drawn from its code, so that
// the build works without the font package. Codes with no Unicode mapping or no glyph stay blank.
#include <iconv.h>
#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "GBKTable.h"
#include "OsslCipher.h"
#include "platform/Settings.h"

namespace {

using Glyph = std::vector<unsigned char>;

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool ParseHex(const std::string& text, std::vector<unsigned char>& out) {
    if (text.size() % 2 != 0) return false;
    out.clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        const int hi = HexValue(text[i]), lo = HexValue(text[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out.push_back(static_cast<unsigned char>(hi << 4 | lo));
    }
    return true;
}

// Glyphs of the Basic Multilingual Plane, as 32-byte dot matrices.
std::map<unsigned, Glyph> ReadHexFont(const std::string& path) {
    std::map<unsigned, Glyph> glyphs;
    std::ifstream in(path);
    std::string line;
    std::vector<unsigned char> rows;
    while (std::getline(in, line)) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        const unsigned long cp = std::strtoul(line.substr(0, colon).c_str(), nullptr, 16);
        std::string hex = line.substr(colon + 1);
        while (!hex.empty() && (hex.back() == '\r' || hex.back() == ' ')) hex.pop_back();
        if (cp > 0xFFFF || !ParseHex(hex, rows)) continue;
        Glyph g(FONT_GLYPH_SIZE, 0);
        if (rows.size() == 32) {
            g = rows;
        } else if (rows.size() == 16) {
            for (int r = 0; r < 16; ++r) g[2 * r] = rows[r];  // half width: left half of each row
        } else {
            continue;
        }
        glyphs[static_cast<unsigned>(cp)] = g;
    }
    return glyphs;
}

// A frame with the code's two bytes drawn as bit rows inside: distinct for every code.
Glyph Pattern(unsigned char lead, unsigned char trail) {
    Glyph g(FONT_GLYPH_SIZE, 0);
    g[0] = g[1] = g[30] = g[31] = 0xFF;
    for (int r = 1; r < 15; ++r) {
        g[2 * r] = 0x80;
        g[2 * r + 1] = 0x01;
    }
    for (int r = 3; r < 7; ++r) g[2 * r] |= static_cast<unsigned char>(lead >> 1), g[2 * r + 1] |= lead << 1;
    for (int r = 9; r < 13; ++r) g[2 * r] |= static_cast<unsigned char>(trail >> 1), g[2 * r + 1] |= trail << 1;
    return g;
}

// The Unicode code point of a GBK code, or 0 when it has none.
unsigned ToUnicode(iconv_t cd, unsigned char lead, unsigned char trail) {
    char in[2] = {static_cast<char>(lead), static_cast<char>(trail)};
    unsigned char out[8] = {0};
    char* src = in;
    char* dst = reinterpret_cast<char*>(out);
    size_t srcLeft = 2, dstLeft = sizeof out;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd, &src, &srcLeft, &dst, &dstLeft) == static_cast<size_t>(-1) || sizeof out - dstLeft != 2) return 0;
    return static_cast<unsigned>(out[0]) << 8 | out[1];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s HEXFONT OUTFILE OUTHEADER\n", argv[0]);
        return 2;
    }
    const std::map<unsigned, Glyph> font = ReadHexFont(argv[1]);
    const bool generated = font.empty();
    if (generated) std::fprintf(stderr, "%s: no glyphs read from %s, using generated patterns\n", argv[0], argv[1]);

    iconv_t cd = iconv_open("UTF-16BE", "GBK");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        std::perror("iconv_open");
        return 1;
    }
    // Room for the image plus one cipher block, as the in-place encryption needs.
    std::vector<unsigned char> image(FONT_IMAGE_SIZE + 16, 0);
    unsigned blank = 0;
    for (const GBKRange& r : GBKTable) {
        for (unsigned lead = r.leadLow; lead <= r.leadHigh; ++lead) {
            for (unsigned trail = r.trailLow; trail <= r.trailHigh; ++trail) {
                const unsigned char code[2] = {static_cast<unsigned char>(lead), static_cast<unsigned char>(trail)};
                const unsigned addr = r.offset + GlyphIndex(r, code) * FONT_GLYPH_SIZE;
                const unsigned cp = ToUnicode(cd, code[0], code[1]);
                Glyph g;
                if (generated) {
                    g = Pattern(code[0], code[1]);
                } else if (cp != 0 && font.count(cp)) {
                    g = font.at(cp);
                } else {
                    ++blank;
                    continue;
                }
                std::memcpy(image.data() + addr, g.data(), FONT_GLYPH_SIZE);
            }
        }
    }
    iconv_close(cd);

    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(image.data(), FONT_IMAGE_SIZE, digest);

    std::vector<unsigned char> key = ulvex::settings::getBytes("TOKEN_FONT_KEY");
    if (key.size() != 16) {
        std::fprintf(stderr, "%s: TOKEN_FONT_KEY must be 16 bytes\n", argv[0]);
        return 1;
    }
    const int n = ALG_Encrypt(image.data(), FONT_IMAGE_SIZE, key.data(), OSSL_DES2_ECB | ALG_NO_PADDING);
    OPENSSL_cleanse(key.data(), key.size());
    if (n != static_cast<int>(FONT_IMAGE_SIZE)) {
        std::fprintf(stderr, "%s: encryption failed\n", argv[0]);
        return 1;
    }

    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(image.data()), n);
    if (!out.good()) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[2]);
        return 1;
    }
    out.close();

    std::string hex;
    char two[3];
    for (unsigned char b : digest) std::snprintf(two, sizeof two, "%02x", b), hex += two;
    std::ofstream header(argv[3], std::ios::trunc);
    header << "// Generated by ulvex_fontgen: SHA-1 of the decrypted key-display font image.\n"
           << "#pragma once\n"
           << "#define ULVEX_FONT_IMAGE_SHA1 \"" << hex << "\"\n"
           << "#define ULVEX_FONT_GENERATED_PATTERNS " << (generated ? 1 : 0) << "\n";
    if (!header.good()) return 1;
    std::fprintf(stderr, "%s: %u bytes, %u blank glyphs%s\n", argv[0], n, blank, generated ? " (generated)" : "");
    return 0;
}
