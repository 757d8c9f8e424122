// Big-endian 32-bit loads and stores shared by SM3 and SM4 (not exported).
#pragma once
#include <stdint.h>

namespace ulvex {
namespace sm {

inline uint32_t load32be(const unsigned char* p) {
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | (uint32_t)p[3];
}

inline void store32be(unsigned char* p, uint32_t v) {
    p[0] = (unsigned char)(v >> 24);
    p[1] = (unsigned char)(v >> 16);
    p[2] = (unsigned char)(v >> 8);
    p[3] = (unsigned char)v;
}

}  // namespace sm
}  // namespace ulvex
