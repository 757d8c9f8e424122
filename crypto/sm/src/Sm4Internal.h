// Multi-block SM4 helpers shared by the ECB and CBC paths (not exported).
#pragma once
#include <stddef.h>
#include <stdint.h>

namespace ulvex {
namespace sm {
// Encrypts (enc) or decrypts blocks whole 16-byte blocks; in and out may be the same.
void sm4EcbBlocks(const unsigned char* in, unsigned char* out, size_t blocks, const uint32_t* schedule,
                  bool enc);
}  // namespace sm
}  // namespace ulvex
