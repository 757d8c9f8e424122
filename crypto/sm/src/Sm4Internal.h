// Multi-block SM4 helpers shared by the ECB and CBC paths (not exported).
#pragma once
#include <stddef.h>
#include <stdint.h>

namespace ulvex {
namespace sm {
// Encrypts (enc) or decrypts a run of whole 16-byte blocks; in and out may be the same.
void sm4EcbBlocks(const unsigned char* in, unsigned char* out, size_t blocks, const uint32_t* schedule,
                  bool enc);
// The same with the processor's AES instructions, on a multiple of four blocks: returns how many of
// the leading blocks it did (0 when the instructions are missing or blocks < 4). roundKeys = rk0..rk31.
size_t sm4EcbBlocksSimd(const unsigned char* in, unsigned char* out, size_t blocks, const uint32_t* roundKeys,
                        bool forward);
}  // namespace sm
}  // namespace ulvex
