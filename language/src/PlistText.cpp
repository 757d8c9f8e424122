/*
 * Copies text one UTF-8 sequence at a time, putting U+FFFD in place of what does not decode or is
 * not allowed. The replacement is itself valid and allowed, so a second pass changes nothing.
 */
#include "PlistText.h"

namespace j6lang {

namespace {

const char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

// Length of the valid UTF-8 sequence at s[i] and its code point; 0 when invalid.
size_t decodeOne(const std::string& s, size_t i, unsigned long* cp) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t len;
    unsigned long v, min;
    if (c < 0x80) { *cp = c; return 1; }
    if (c >= 0xC2 && c <= 0xDF) { len = 2; v = c & 0x1F; min = 0x80; }
    else if (c >= 0xE0 && c <= 0xEF) { len = 3; v = c & 0x0F; min = 0x800; }
    else if (c >= 0xF0 && c <= 0xF4) { len = 4; v = c & 0x07; min = 0x10000; }
    else return 0;
    if (i + len > s.size()) return 0;
    for (size_t k = 1; k < len; k++) {
        unsigned char t = static_cast<unsigned char>(s[i + k]);
        if ((t & 0xC0) != 0x80) return 0;
        v = (v << 6) | (t & 0x3F);
    }
    // The minimum catches overlong forms: E0 80 80 decodes to 0, below 0x800, and is refused.
    if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
    *cp = v;
    return len;
}

bool allowedInXml(unsigned long cp) {
    if (cp < 0x20) return cp == 0x09 || cp == 0x0A || cp == 0x0D;
    return cp != 0xFFFE && cp != 0xFFFF;
}

}  // namespace

std::string plistSafeText(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        unsigned long cp = 0;
        size_t len = decodeOne(text, i, &cp);
        if (len == 0) {
            out += kReplacement;
            // Only one byte is skipped, so that decoding resumes at the next possible start: E2 82
            // 41 gives two replacements and then "A".
            i++;
        } else {
            if (allowedInXml(cp)) out.append(text, i, len);
            else out += kReplacement;
            i += len;
        }
    }
    return out;
}

}  // namespace j6lang
