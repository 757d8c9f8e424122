// A command APDU split into header, command data and expected length (short and extended forms).
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace keysim {

struct Apdu {
    uint8_t cla = 0, ins = 0, p1 = 0, p2 = 0;
    std::vector<uint8_t> data;  // the command data (Lc bytes)
    bool hasLe = false;         // an Le field was present
    uint32_t le = 0;            // expected length; a zero Le field stands for 256 (short) or 65536 (extended)
    bool extended = false;      // extended length fields were used

    // Parses the four ISO 7816-4 cases. False when the bytes are not a well-formed APDU
    // (fewer than 4 bytes, or length fields that do not match the length).
    static bool parse(const std::vector<uint8_t>& bytes, Apdu& out);
};

}  // namespace keysim
