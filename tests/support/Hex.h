// Hex text and bytes, for tables of test vectors.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ulvex {
namespace test {

// The bytes of hex text; every character that is not a hex digit (spaces, colons) is skipped.
std::vector<uint8_t> fromHex(const std::string& hex);
// Upper-case hex digits without separators.
std::string toHex(const uint8_t* bytes, size_t length);
std::string toHex(const std::vector<uint8_t>& bytes);

}  // namespace test
}  // namespace ulvex
