// Small helpers for driving the card in tests: hex APDUs and status words.
#pragma once
#include <cstdint>
#include <string>

#include "Card.h"

namespace keysim {
namespace test {

// "00 A4 00 00 02 A3 10" -> bytes (spaces ignored).
inline Bytes hex(const std::string& text) {
    Bytes out;
    int nibble = -1;
    for (char c : text) {
        int v;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        else continue;
        if (nibble < 0) nibble = v;
        else {
            out.push_back(uint8_t(nibble << 4 | v));
            nibble = -1;
        }
    }
    return out;
}

inline uint16_t swOf(const Bytes& reply) {
    return reply.size() < 2 ? 0 : uint16_t(reply[reply.size() - 2] << 8 | reply[reply.size() - 1]);
}

inline Bytes dataOf(const Bytes& reply) {
    return reply.size() < 2 ? Bytes() : Bytes(reply.begin(), reply.end() - 2);
}

}  // namespace test
}  // namespace keysim
