/*
 * Cuts the public key bytes out of an exported "ME 3" block and brings an elliptic-curve point to
 * 65 bytes with the leading 04, whichever of the two forms the block holds.
 */
#include "P11TokenKeyMaterial.h"

#include <cstring>

namespace p11token {

bool ExportedKeyMaterial(const uint8_t* block, uint32_t length, bool ec, std::vector<uint8_t>& material) {
    material.clear();
    if (!block || length < 16 || std::memcmp(block, "ME 3", 4) != 0) return false;
    uint32_t n;
    std::memcpy(&n, block + 4, 4);
    const uint32_t offset = length / 3;
    // The sum is taken in 64 bits so that it cannot wrap: with length 768 the material starts at
    // 256, and the largest n, 256, ends at 512.
    if (n == 0 || n > 256 || offset + uint64_t(n) > length) return false;
    const uint8_t* from = block + offset;
    if (!ec) {
        material.assign(from, from + n);
        return true;
    }
    if (n == 65 && from[0] == 0x04) {
        material.assign(from, from + n);
        return true;
    }
    if (n != 64) return false;
    material.reserve(65);
    material.push_back(0x04);
    material.insert(material.end(), from, from + n);
    return true;
}

}  // namespace p11token
