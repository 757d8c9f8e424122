/*
 * Computes SM3 from any chaining state that lies on a block boundary. update() gathers input in
 * m_block and hands each full 64 bytes to compress(), which folds them into m_v; final() adds the
 * padding through update() itself and reads the digest from m_v. An object serves for one digest,
 * because final() leaves the padding mixed into m_v.
 */
#include "Sm3Resume.h"

#include <openssl/crypto.h>

#include <cstring>

namespace keysim {

namespace {

const uint32_t kIv[8] = {0x7380166F, 0x4914B2B9, 0x172442D7, 0xDA8A0600,
                         0xA96F30BC, 0x163138AA, 0xE38DEE4D, 0xB0FB0E4E};

// compress() rotates by j up to 63, hence the mask; a count of 0 (j = 0 or 32) is split off
// because shifting a 32-bit value by 32 is undefined.
uint32_t rotl(uint32_t x, unsigned n) { n &= 31; return n ? (x << n) | (x >> (32 - n)) : x; }
uint32_t p0(uint32_t x) { return x ^ rotl(x, 9) ^ rotl(x, 17); }
uint32_t p1(uint32_t x) { return x ^ rotl(x, 15) ^ rotl(x, 23); }
uint32_t load(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
void store(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24), p[1] = uint8_t(v >> 16), p[2] = uint8_t(v >> 8), p[3] = uint8_t(v);
}

}  // namespace

Sm3Resume::Sm3Resume(const uint8_t* state32, uint64_t hashed) : m_length(hashed) {
    for (int i = 0; i < 8; ++i) m_v[i] = load(state32 + 4 * i);
}

Sm3Resume::~Sm3Resume() {
    OPENSSL_cleanse(m_v, sizeof m_v);
    OPENSSL_cleanse(m_block, sizeof m_block);
}

std::vector<uint8_t> Sm3Resume::initialState() {
    std::vector<uint8_t> s(32);
    for (int i = 0; i < 8; ++i) store(s.data() + 4 * i, kIv[i]);
    return s;
}

// Bytes still waiting in m_block are not part of this, so it describes all the input only when
// m_fill is 0.
std::vector<uint8_t> Sm3Resume::state() const {
    std::vector<uint8_t> s(32);
    for (int i = 0; i < 8; ++i) store(s.data() + 4 * i, m_v[i]);
    return s;
}

void Sm3Resume::compress(const uint8_t* block) {
    uint32_t w[68], w1[64];
    for (int j = 0; j < 16; ++j) w[j] = load(block + 4 * j);
    // Expansion runs to 68 words because the last w1, at j = 63, needs w[67].
    for (int j = 16; j < 68; ++j) w[j] = p1(w[j - 16] ^ w[j - 9] ^ rotl(w[j - 3], 15)) ^ rotl(w[j - 13], 7) ^ w[j - 6];
    for (int j = 0; j < 64; ++j) w1[j] = w[j] ^ w[j + 4];
    uint32_t a = m_v[0], b = m_v[1], c = m_v[2], d = m_v[3], e = m_v[4], f = m_v[5], g = m_v[6], h = m_v[7];
    for (int j = 0; j < 64; ++j) {
        const uint32_t t = j < 16 ? 0x79CC4519 : 0x7A879D8A;
        const uint32_t ss1 = rotl(rotl(a, 12) + e + rotl(t, unsigned(j)), 7);
        const uint32_t ss2 = ss1 ^ rotl(a, 12);
        const uint32_t ff = j < 16 ? (a ^ b ^ c) : ((a & b) | (a & c) | (b & c));
        const uint32_t gg = j < 16 ? (e ^ f ^ g) : ((e & f) | (~e & g));
        const uint32_t tt1 = ff + d + ss2 + w1[j];
        const uint32_t tt2 = gg + h + ss1 + w[j];
        // The order matters: each word must pass on its old value before it is overwritten, so d
        // takes c before c takes the rotated b.
        d = c, c = rotl(b, 9), b = a, a = tt1;
        h = g, g = rotl(f, 19), f = e, e = p0(tt2);
    }
    m_v[0] ^= a, m_v[1] ^= b, m_v[2] ^= c, m_v[3] ^= d, m_v[4] ^= e, m_v[5] ^= f, m_v[6] ^= g, m_v[7] ^= h;
    OPENSSL_cleanse(w, sizeof w);
    OPENSSL_cleanse(w1, sizeof w1);
}

void Sm3Resume::update(const uint8_t* data, size_t length) {
    m_length += length;
    while (length > 0) {
        // With 60 bytes waiting and 10 coming in, 4 complete the block and the other 6 start the
        // next one.
        const size_t n = length < 64 - m_fill ? length : 64 - m_fill;
        std::memcpy(m_block + m_fill, data, n);
        m_fill += n, data += n, length -= n;
        if (m_fill == 64) {
            compress(m_block);
            m_fill = 0;
        }
    }
}

std::vector<uint8_t> Sm3Resume::final() {
    // Taken before any padding, since update() also counts the padding bytes in m_length.
    const uint64_t bits = m_length * 8;
    const uint8_t one = 0x80;
    uint8_t zeros[64] = {0};
    const uint64_t keep = m_length;
    update(&one, 1);
    // Fills up to byte 56 of a block, leaving 8 for the length. With m_fill 4 that is 52 zeros;
    // with 60 it is 60, 4 to end this block and 56 in the next.
    update(zeros, (m_fill <= 56 ? 56 - m_fill : 120 - m_fill));
    uint8_t len[8];
    for (int i = 0; i < 8; ++i) len[i] = uint8_t(bits >> (56 - 8 * i));
    update(len, 8);
    m_length = keep;
    std::vector<uint8_t> out(32);
    for (int i = 0; i < 8; ++i) store(out.data() + 4 * i, m_v[i]);
    return out;
}

}  // namespace keysim
