/*
 * Checks that text is well-formed UTF-8 and returns it in a new array, either unchanged or
 * converted to GB18030 through iconv. The check runs before anything is allocated, and the outputs
 * are cleared first, so a refusal or a failed conversion leaves them null and zero.
 */
#include "EncodeTrsmit.h"

#include <iconv.h>

#include <cstring>

bool IsValidUtf8(const unsigned char* s, size_t length) {
    size_t i = 0;
    while (i < length) {
        const unsigned char c = s[i];
        size_t n;
        unsigned long cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            n = 1, cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 2, cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 3, cp = c & 0x07;
        } else {
            return false;
        }
        // After the lead byte n more bytes must follow: a final E4 with n = 2 is refused, not read
        // past.
        if (length - i <= n) return false;
        for (size_t k = 1; k <= n; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        // E0 80 80 decodes to 0 and is overlong; ED A0 80 decodes to D800, a surrogate. Two-byte
        // forms need no length test, since their lead bytes start at C2.
        if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += n + 1;
    }
    return true;
}

void EncodeTrsmit(unsigned encoding, const char* text, size_t length, unsigned char** converted,
                  size_t* convertedLength) {
    *converted = nullptr;
    *convertedLength = 0;
    const auto* in = reinterpret_cast<const unsigned char*>(text);
    if ((encoding != 0 && encoding != 1) || (length && !text) || !IsValidUtf8(in, length)) return;
    // GB18030 takes at most twice the bytes of UTF-8 (a 2-byte sequence may become 4 bytes).
    const size_t capacity = 2 * length + 10;
    auto* out = new unsigned char[capacity]();
    if (encoding == 1) {
        std::memcpy(out, text, length);
        *converted = out;
        *convertedLength = length;
        return;
    }
    iconv_t cd = iconv_open("GB18030", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        delete[] out;
        return;
    }
    char* src = const_cast<char*>(text);
    char* dst = reinterpret_cast<char*>(out);
    // One byte is held back for the NUL written at the end.
    size_t srcLeft = length, dstLeft = capacity - 1;
    const size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    iconv_close(cd);
    // Partly converted text is never handed out.
    if (r == static_cast<size_t>(-1) || srcLeft != 0) {
        delete[] out;
        return;
    }
    *convertedLength = capacity - 1 - dstLeft;
    out[*convertedLength] = 0;
    *converted = out;
}
