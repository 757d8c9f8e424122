// SM4 on four or eight blocks at once with the processor's AES instructions. The SM4 S-box is the
// AES S-box between two affine maps over GF(2): x -> post(AESSubBytes(pre(x))). pre and post are
// applied as two 16-entry nibble lookups (PSHUFB) and SubBytes by AESENCLAST with a zero round key,
// its ShiftRows undone by permuting the bytes first. No lookup depends on secret data.
#include "Sm4Internal.h"

#if defined(__x86_64__)
#include <immintrin.h>

#define SM4_SIMD_TARGET __attribute__((target("ssse3,sse4.1,aes")))

namespace {

// pre(x) = preLo[x & 15] ^ preHi[x >> 4]; post(y) = postLo[y & 15] ^ postHi[y >> 4].
alignas(16) const unsigned char kPreLo[16] = {0x3e, 0xb2, 0x0e, 0x82, 0xbb, 0x37, 0x8b, 0x07,
                                              0xa1, 0x2d, 0x91, 0x1d, 0x24, 0xa8, 0x14, 0x98};
alignas(16) const unsigned char kPreHi[16] = {0x00, 0xdc, 0x2e, 0xf2, 0xc5, 0x19, 0xeb, 0x37,
                                              0x08, 0xd4, 0x26, 0xfa, 0xcd, 0x11, 0xe3, 0x3f};
alignas(16) const unsigned char kPostLo[16] = {0x6c, 0xd4, 0xa6, 0x1e, 0x52, 0xea, 0x98, 0x20,
                                               0x0b, 0xb3, 0xc1, 0x79, 0x35, 0x8d, 0xff, 0x47};
alignas(16) const unsigned char kPostHi[16] = {0x00, 0xe0, 0x50, 0xb0, 0x9d, 0x7d, 0xcd, 0x2d,
                                               0xc0, 0x20, 0x90, 0x70, 0x5d, 0xbd, 0x0d, 0xed};
// Inverse ShiftRows, so that AESENCLAST's ShiftRows leaves every byte where it was.
alignas(16) const unsigned char kInvShiftRows[16] = {0, 13, 10, 7, 4, 1, 14, 11, 8, 5, 2, 15, 12, 9, 6, 3};
// Byte order within each 32-bit lane: swap (big-endian words) and rotations left by 8, 16 and 24 bits.
alignas(16) const unsigned char kSwap32[16] = {3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12};
alignas(16) const unsigned char kRotl8[16] = {3, 0, 1, 2, 7, 4, 5, 6, 11, 8, 9, 10, 15, 12, 13, 14};
alignas(16) const unsigned char kRotl16[16] = {2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13};
alignas(16) const unsigned char kRotl24[16] = {1, 2, 3, 0, 5, 6, 7, 4, 9, 10, 11, 8, 13, 14, 15, 12};

struct Constants {
    __m128i preLo, preHi, postLo, postHi, invShiftRows, swap32, rotl8, rotl16, rotl24, nibble;
};

SM4_SIMD_TARGET inline __m128i load(const unsigned char* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); }

SM4_SIMD_TARGET inline Constants constants() {
    return {load(kPreLo),    load(kPreHi),  load(kPostLo), load(kPostHi),  load(kInvShiftRows),
            load(kSwap32),   load(kRotl8),  load(kRotl16), load(kRotl24), _mm_set1_epi8(0x0F)};
}

SM4_SIMD_TARGET inline __m128i affine(__m128i x, __m128i lo, __m128i hi, __m128i nibble) {
    __m128i l = _mm_shuffle_epi8(lo, _mm_and_si128(x, nibble));
    __m128i h = _mm_shuffle_epi8(hi, _mm_and_si128(_mm_srli_epi16(x, 4), nibble));
    return _mm_xor_si128(l, h);
}

// T(x) = L(S-box on every byte) on four 32-bit lanes.
SM4_SIMD_TARGET inline __m128i roundT(__m128i x, const Constants& k) {
    x = _mm_shuffle_epi8(x, k.invShiftRows);
    x = affine(x, k.preLo, k.preHi, k.nibble);
    x = _mm_aesenclast_si128(x, _mm_setzero_si128());
    x = affine(x, k.postLo, k.postHi, k.nibble);
    // L(B) = B ^ (B <<< 24) ^ ((B ^ (B <<< 8) ^ (B <<< 16)) <<< 2)
    __m128i t = _mm_xor_si128(_mm_xor_si128(x, _mm_shuffle_epi8(x, k.rotl8)), _mm_shuffle_epi8(x, k.rotl16));
    t = _mm_or_si128(_mm_slli_epi32(t, 2), _mm_srli_epi32(t, 30));
    return _mm_xor_si128(_mm_xor_si128(x, _mm_shuffle_epi8(x, k.rotl24)), t);
}

// Four blocks a..d become four vectors of the same word of each block, and back.
SM4_SIMD_TARGET inline void transpose(__m128i& a, __m128i& b, __m128i& c, __m128i& d) {
    __m128i t0 = _mm_unpacklo_epi32(a, b), t1 = _mm_unpacklo_epi32(c, d);
    __m128i t2 = _mm_unpackhi_epi32(a, b), t3 = _mm_unpackhi_epi32(c, d);
    a = _mm_unpacklo_epi64(t0, t1);
    b = _mm_unpackhi_epi64(t0, t1);
    c = _mm_unpacklo_epi64(t2, t3);
    d = _mm_unpackhi_epi64(t2, t3);
}

// G groups of four blocks, interleaved so that the groups' rounds overlap in the pipeline.
template <int G>
SM4_SIMD_TARGET inline void cryptGroups(const unsigned char* in, unsigned char* out, const uint32_t* rk, bool forward,
                                        const Constants& k) {
    __m128i x[G][4];
    for (int g = 0; g < G; ++g) {
        for (int w = 0; w < 4; ++w)
            x[g][w] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 64 * g + 16 * w)), k.swap32);
        transpose(x[g][0], x[g][1], x[g][2], x[g][3]);
    }
    for (int i = 0; i < 32; ++i) {
        __m128i key = _mm_set1_epi32((int)rk[forward ? i : 31 - i]);
        int w0 = i & 3;
        for (int g = 0; g < G; ++g) {
            __m128i t = _mm_xor_si128(_mm_xor_si128(x[g][(w0 + 1) & 3], x[g][(w0 + 2) & 3]),
                                      _mm_xor_si128(x[g][(w0 + 3) & 3], key));
            x[g][w0] = _mm_xor_si128(x[g][w0], roundT(t, k));
        }
    }
    for (int g = 0; g < G; ++g) {
        // The output words are X35, X34, X33, X32 of each block.
        __m128i a = x[g][3], b = x[g][2], c = x[g][1], d = x[g][0];
        transpose(a, b, c, d);
        __m128i* o = reinterpret_cast<__m128i*>(out + 64 * g);
        _mm_storeu_si128(o, _mm_shuffle_epi8(a, k.swap32));
        _mm_storeu_si128(o + 1, _mm_shuffle_epi8(b, k.swap32));
        _mm_storeu_si128(o + 2, _mm_shuffle_epi8(c, k.swap32));
        _mm_storeu_si128(o + 3, _mm_shuffle_epi8(d, k.swap32));
    }
}

SM4_SIMD_TARGET size_t cryptAesNi(const unsigned char* in, unsigned char* out, size_t blocks, const uint32_t* rk,
                                  bool forward) {
    const Constants k = constants();
    size_t done = 0;
    for (; blocks - done >= 8; done += 8) cryptGroups<2>(in + 16 * done, out + 16 * done, rk, forward, k);
    if (blocks - done >= 4) {
        cryptGroups<1>(in + 16 * done, out + 16 * done, rk, forward, k);
        done += 4;
    }
    return done;
}

bool haveAesNi() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("aes") && __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("sse4.1");
}

}  // namespace

namespace ulvex {
namespace sm {
size_t sm4EcbBlocksSimd(const unsigned char* in, unsigned char* out, size_t blocks, const uint32_t* roundKeys,
                        bool forward) {
    static const bool available = haveAesNi();
    if (!available || blocks < 4) return 0;
    return cryptAesNi(in, out, blocks, roundKeys, forward);
}
}  // namespace sm
}  // namespace ulvex

#else

namespace ulvex {
namespace sm {
size_t sm4EcbBlocksSimd(const unsigned char*, unsigned char*, size_t, const uint32_t*, bool) { return 0; }
}  // namespace sm
}  // namespace ulvex

#endif
