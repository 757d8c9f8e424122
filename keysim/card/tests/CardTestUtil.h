// Small helpers for driving the card in tests: hex APDUs and status words.
#pragma once
#include <cstdint>
#include <string>

#include "Card.h"
#include "Hex.h"

namespace keysim {
namespace test {

// "00 A4 00 00 02 A3 10" -> bytes (spaces ignored).
using ulvex::test::fromHex;

inline uint16_t swOf(const Bytes& reply) {
    return reply.size() < 2 ? 0 : uint16_t(reply[reply.size() - 2] << 8 | reply[reply.size() - 1]);
}

inline Bytes dataOf(const Bytes& reply) {
    return reply.size() < 2 ? Bytes() : Bytes(reply.begin(), reply.end() - 2);
}

}  // namespace test
}  // namespace keysim
