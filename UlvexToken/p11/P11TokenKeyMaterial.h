// The public key material of a key pair's "ME 3" export block, as objects and callers keep it.
#pragma once
#include <cstdint>
#include <vector>

namespace p11token {

// The material of block (length bytes): the bytes from length / 3, as many as the block's u32 at 4
// says; for an elliptic-curve key the point in the uncompressed form 04 ‖ X ‖ Y (the key gives
// X ‖ Y). False when the block is not such a block or its lengths do not fit.
bool ExportedKeyMaterial(const uint8_t* block, uint32_t length, bool ec, std::vector<uint8_t>& material);

}  // namespace p11token
