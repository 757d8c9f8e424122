/*
 * Converts between hex text and bytes; either case is read but upper case is written, so text that
 * passes through both directions comes back normalised, without its separators.
 */
#include "Hex.h"

namespace ulvex {
namespace test {

std::vector<uint8_t> fromHex(const std::string& hex) {
    std::vector<uint8_t> out;
    int high = -1;
    for (char c : hex) {
        int v;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        else continue;
        // A pending high digit survives skipped characters, so "4 1:F" gives the single byte 0x41,
        // and the unpaired F at the end is dropped.
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<uint8_t>(high * 16 + v));
            high = -1;
        }
    }
    return out;
}

std::string toHex(const uint8_t* bytes, size_t length) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < length; ++i) {
        s += digits[bytes[i] >> 4];
        s += digits[bytes[i] & 15];
    }
    return s;
}

std::string toHex(const std::vector<uint8_t>& bytes) { return toHex(bytes.data(), bytes.size()); }

}  // namespace test
}  // namespace ulvex
