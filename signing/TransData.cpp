/*
 * Packs a plain text, a display text and a file block into one nested message, and builds such a
 * file block from a name and Base64 text. Items are appended to a running string, so the order of
 * calls fixes their order in the message. Lengths are checked before anything is written, and a
 * caller's output changes only on success.
 */
#include "TransData.h"

#include <cstdio>

namespace {

// [tag][length as 8 bytes big-endian, the upper 4 zero][value].
bool BinaryItem(uint8_t tag, const std::string& value, std::string& out) {
    if (value.size() > UINT32_MAX) return false;
    out += static_cast<char>(tag);
    out.append(4, '\0');
    // Highest byte first: a 300-byte value gives 00 00 01 2C after the four zeros.
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value.size() >> shift) & 0xFF);
    out += value;
    return true;
}

// value right-aligned in the field that ends at column end of head.
bool PutNumber(std::string& head, size_t end, size_t width, uint64_t value) {
    const std::string digits = std::to_string(value);
    if (digits.size() > width) return false;
    head.replace(end - digits.size(), digits.size(), digits);
    return true;
}

}  // namespace

namespace Ulx {

bool QELB_TLVConstruct(const std::string& tag, const std::string& value, std::string& out) {
    // 9999999999 is the largest ten-digit length, so with its NUL it fills length[11] exactly.
    if (tag.size() != 2 || value.size() > 9999999999ull) return false;
    char length[11];
    std::snprintf(length, sizeof length, "%010llu", static_cast<unsigned long long>(value.size()));
    out += tag;
    out += length;
    out += value;
    return true;
}

}  // namespace Ulx

bool BuildFileBlock(const std::string& name, const std::string& base64, std::string& out) {
    std::string head(32, '0');
    const uint64_t both = uint64_t(name.size()) + base64.size();
    // A 5-character name with 100 characters of Base64 gives 121, 113 and 5; the zeros already in
    // head pad them on the left.
    if (!PutNumber(head, 16, 16, both + 16) || !PutNumber(head, 24, 8, both + 8) ||
        !PutNumber(head, 32, 8, name.size()))
        return false;
    out = head + name + base64;
    return true;
}

bool BuildTransData(bool binary, const std::string& plain, const std::string& display,
                    const std::string& fileBlock, std::string& out) {
    // inner must be complete before it is wrapped, since the outer length counts the item headers
    // too: in text form, a 5-byte plain text and two empty items give 41.
    std::string inner, outer;
    if (binary) {
        if (!BinaryItem(0x21, plain, inner) || !BinaryItem(0x23, fileBlock, inner) ||
            !BinaryItem(0x22, display, inner) || !BinaryItem(0x11, inner, outer))
            return false;
    } else if (!Ulx::QELB_TLVConstruct("21", plain, inner) || !Ulx::QELB_TLVConstruct("22", display, inner) ||
               !Ulx::QELB_TLVConstruct("23", fileBlock, inner) || !Ulx::QELB_TLVConstruct("11", inner, outer)) {
        return false;
    }
    out = std::move(outer);
    return true;
}
