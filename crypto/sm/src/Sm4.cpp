// SM4 key expansion, block encryption and decryption, ECB and CBC.
#include "Sm4.h"

#include <openssl/crypto.h>
#include <string.h>

#include "ByteOrder.h"

#include "Sm4Internal.h"

namespace {

// Encrypts and decrypts 16-byte blocks with SM4, singly, as runs of independent blocks, or chained
// as CBC. SM4_set_key must run first: it writes the four key words and then 32 round keys, and the
// block functions skip those first four words with schedule + 4. Both directions share one
// schedule, since decryption is the same rounds with the round keys in reverse order. The lookup
// tables are computed at compile time and are read-only.
constexpr unsigned char kSbox[256] = {
    0xd6, 0x90, 0xe9, 0xfe, 0xcc, 0xe1, 0x3d, 0xb7, 0x16, 0xb6, 0x14, 0xc2, 0x28, 0xfb, 0x2c, 0x05,
    0x2b, 0x67, 0x9a, 0x76, 0x2a, 0xbe, 0x04, 0xc3, 0xaa, 0x44, 0x13, 0x26, 0x49, 0x86, 0x06, 0x99,
    0x9c, 0x42, 0x50, 0xf4, 0x91, 0xef, 0x98, 0x7a, 0x33, 0x54, 0x0b, 0x43, 0xed, 0xcf, 0xac, 0x62,
    0xe4, 0xb3, 0x1c, 0xa9, 0xc9, 0x08, 0xe8, 0x95, 0x80, 0xdf, 0x94, 0xfa, 0x75, 0x8f, 0x3f, 0xa6,
    0x47, 0x07, 0xa7, 0xfc, 0xf3, 0x73, 0x17, 0xba, 0x83, 0x59, 0x3c, 0x19, 0xe6, 0x85, 0x4f, 0xa8,
    0x68, 0x6b, 0x81, 0xb2, 0x71, 0x64, 0xda, 0x8b, 0xf8, 0xeb, 0x0f, 0x4b, 0x70, 0x56, 0x9d, 0x35,
    0x1e, 0x24, 0x0e, 0x5e, 0x63, 0x58, 0xd1, 0xa2, 0x25, 0x22, 0x7c, 0x3b, 0x01, 0x21, 0x78, 0x87,
    0xd4, 0x00, 0x46, 0x57, 0x9f, 0xd3, 0x27, 0x52, 0x4c, 0x36, 0x02, 0xe7, 0xa0, 0xc4, 0xc8, 0x9e,
    0xea, 0xbf, 0x8a, 0xd2, 0x40, 0xc7, 0x38, 0xb5, 0xa3, 0xf7, 0xf2, 0xce, 0xf9, 0x61, 0x15, 0xa1,
    0xe0, 0xae, 0x5d, 0xa4, 0x9b, 0x34, 0x1a, 0x55, 0xad, 0x93, 0x32, 0x30, 0xf5, 0x8c, 0xb1, 0xe3,
    0x1d, 0xf6, 0xe2, 0x2e, 0x82, 0x66, 0xca, 0x60, 0xc0, 0x29, 0x23, 0xab, 0x0d, 0x53, 0x4e, 0x6f,
    0xd5, 0xdb, 0x37, 0x45, 0xde, 0xfd, 0x8e, 0x2f, 0x03, 0xff, 0x6a, 0x72, 0x6d, 0x6c, 0x5b, 0x51,
    0x8d, 0x1b, 0xaf, 0x92, 0xbb, 0xdd, 0xbc, 0x7f, 0x11, 0xd9, 0x5c, 0x41, 0x1f, 0x10, 0x5a, 0xd8,
    0x0a, 0xc1, 0x31, 0x88, 0xa5, 0xcd, 0x7b, 0xbd, 0x2d, 0x74, 0xd0, 0x12, 0xb8, 0xe5, 0xb4, 0xb0,
    0x89, 0x69, 0x97, 0x4a, 0x0c, 0x96, 0x77, 0x7e, 0x65, 0xb9, 0xf1, 0x09, 0xc5, 0x6e, 0xc6, 0x84,
    0x18, 0xf0, 0x7d, 0xec, 0x3a, 0xdc, 0x4d, 0x20, 0x79, 0xee, 0x5f, 0x3e, 0xd7, 0xcb, 0x39, 0x48,
};

// Xored into the key words before expansion starts.
constexpr uint32_t kFK[4] = {0xA3B1BAC6, 0x56AA3350, 0x677D9197, 0xB27022DC};

constexpr uint32_t rotl(uint32_t x, unsigned n) { return (x << n) | (x >> ((32 - n) & 31)); }
constexpr uint32_t linear(uint32_t b) { return b ^ rotl(b, 2) ^ rotl(b, 10) ^ rotl(b, 18) ^ rotl(b, 24); }
// The mixing step for key expansion; it rotates by other amounts than linear, which serves the
// data rounds.
constexpr uint32_t linearKey(uint32_t b) { return b ^ rotl(b, 13) ^ rotl(b, 23); }
// Substitutes each of the four bytes on its own and puts it back in the same position.
constexpr uint32_t tau(uint32_t a) {
    return (uint32_t)kSbox[a >> 24] << 24 | (uint32_t)kSbox[(a >> 16) & 0xFF] << 16 |
           (uint32_t)kSbox[(a >> 8) & 0xFF] << 8 | kSbox[a & 0xFF];
}

// The S-box and L merged per byte position: T(x) = t[0][x>>24] ^ t[1][..] ^ t[2][..] ^ t[3][x&0xFF].
struct Tables {
    // Usable because linear distributes over xor: applying it to each substituted byte in place
    // and xoring the four results equals linear(tau(x)). A round then costs four lookups.
    uint32_t t[4][256];
    uint32_t ck[32];
    constexpr Tables() : t(), ck() {
        for (unsigned i = 0; i < 256; ++i)
            for (unsigned pos = 0; pos < 4; ++pos) t[pos][i] = linear((uint32_t)kSbox[i] << (24 - 8 * pos));
        for (unsigned i = 0; i < 32; ++i) {
            uint32_t w = 0;
            // Byte j of word i is (4i + j) * 7 mod 256. Word 0 is 0x00070E15; in word 9 the
            // products 252, 259, 266 and 273 wrap to give 0xFC030A11.
            for (unsigned j = 0; j < 4; ++j) w = (w << 8) | (((4 * i + j) * 7) & 0xFF);
            ck[i] = w;
        }
    }
};
constexpr Tables kTables;

inline uint32_t roundT(uint32_t x) {
    return kTables.t[0][x >> 24] ^ kTables.t[1][(x >> 16) & 0xFF] ^ kTables.t[2][(x >> 8) & 0xFF] ^
           kTables.t[3][x & 0xFF];
}

using ulvex::sm::load32be;
using ulvex::sm::store32be;

// 32 rounds with the round keys rk[0..31] taken forwards (step 1) or backwards (step -1).
inline void cryptBlock(const unsigned char in[16], unsigned char out[16], const uint32_t* rk, bool forward) {
    // The whole input is loaded before any output is stored, so in and out may be the same buffer,
    // as in the CBC code.
    uint32_t x0 = load32be(in), x1 = load32be(in + 4), x2 = load32be(in + 8), x3 = load32be(in + 12);
    if (forward) {
        // Each round overwrites the oldest of the four words, so four rounds per pass leave the
        // names in their starting order and no words have to be moved.
        for (int i = 0; i < 32; i += 4) {
            x0 ^= roundT(x1 ^ x2 ^ x3 ^ rk[i]);
            x1 ^= roundT(x2 ^ x3 ^ x0 ^ rk[i + 1]);
            x2 ^= roundT(x3 ^ x0 ^ x1 ^ rk[i + 2]);
            x3 ^= roundT(x0 ^ x1 ^ x2 ^ rk[i + 3]);
        }
    } else {
        // i takes 31, 27, ... 3, so the last pass uses rk[3] down to rk[0].
        for (int i = 31; i > 0; i -= 4) {
            x0 ^= roundT(x1 ^ x2 ^ x3 ^ rk[i]);
            x1 ^= roundT(x2 ^ x3 ^ x0 ^ rk[i - 1]);
            x2 ^= roundT(x3 ^ x0 ^ x1 ^ rk[i - 2]);
            x3 ^= roundT(x0 ^ x1 ^ x2 ^ rk[i - 3]);
        }
    }
    // The words are stored in reverse order; this final swap is what lets the same rounds with
    // reversed keys undo an encryption.
    store32be(out, x3);
    store32be(out + 4, x2);
    store32be(out + 8, x1);
    store32be(out + 12, x0);
}

inline void xor16(unsigned char* out, const unsigned char* a, const unsigned char* b) {
    for (int i = 0; i < 16; ++i) out[i] = a[i] ^ b[i];
}

}  // namespace

namespace ulvex {
namespace sm {
void sm4EcbBlocks(const unsigned char* in, unsigned char* out, size_t blocks, const uint32_t* schedule,
                  bool enc) {
    // Returns how many leading blocks it has handled; the loop finishes the rest one at a time.
    size_t i = sm4EcbBlocksSimd(in, out, blocks, schedule + 4, enc);
    for (; i < blocks; ++i) cryptBlock(in + 16 * i, out + 16 * i, schedule + 4, enc);
}
}  // namespace sm
}  // namespace ulvex

extern "C" {

// The round function worked out directly from the S-box; it gives the same value as the
// table-driven roundT.
uint32_t T1(uint32_t x) { return linear(tau(x)); }

// Returns 0 on success, -1 for a null pointer and -2 for a key size other than 128 bits. It fills
// schedule[0] to schedule[35].
int SM4_set_key(const unsigned char* key, int bits, uint32_t schedule[SM4_KEY_SCHEDULE_WORDS]) {
    if (key == nullptr || schedule == nullptr) return -1;
    if (bits != 128) return -2;
    uint32_t k[4];
    for (int i = 0; i < 4; ++i) {
        schedule[i] = load32be(key + 4 * i);
        k[i] = schedule[i] ^ kFK[i];
    }
    for (int i = 0; i < 32; ++i) {
        // Each round key depends on the four words before it, so k is a sliding window over the
        // latest four.
        uint32_t next = k[0] ^ linearKey(tau(k[1] ^ k[2] ^ k[3] ^ kTables.ck[i]));
        schedule[4 + i] = next;
        k[0] = k[1];
        k[1] = k[2];
        k[2] = k[3];
        k[3] = next;
    }
    // k ends up holding the last four round keys, from which the expansion can be run back to the
    // key.
    OPENSSL_cleanse(k, sizeof k);
    return 0;
}

void SM4_encrypt(const unsigned char in[16], unsigned char out[16], const uint32_t schedule[SM4_KEY_SCHEDULE_WORDS]) {
    cryptBlock(in, out, schedule + 4, true);
}

void SM4_decrypt(const unsigned char in[16], unsigned char out[16], const uint32_t schedule[SM4_KEY_SCHEDULE_WORDS]) {
    cryptBlock(in, out, schedule + 4, false);
}

void SM4_ecb_encrypt(const unsigned char* in, unsigned char* out, const uint32_t schedule[SM4_KEY_SCHEDULE_WORDS],
                     int enc) {
    // Handles exactly one block; only the value 1 encrypts, and any other value decrypts.
    cryptBlock(in, out, schedule + 4, enc == 1);
}

// iv is updated in place to the last ciphertext block, so a long message can be split over several
// calls at multiples of 16 bytes. On encryption any nonzero enc will do.
void SM4_cbc_encrypt(const unsigned char* in, unsigned char* out, size_t length,
                     const uint32_t schedule[SM4_KEY_SCHEDULE_WORDS], unsigned char iv[16], int enc) {
    const uint32_t* rk = schedule + 4;
    if (enc) {
        for (; length >= 16; length -= 16, in += 16, out += 16) {
            // iv doubles as the working block: it holds the previous ciphertext, takes in the
            // plaintext and is encrypted into the next ciphertext.
            xor16(iv, iv, in);
            cryptBlock(iv, iv, rk, true);
            memcpy(out, iv, 16);
        }
        // A short last block is treated as if padded with zeros, because the remaining iv bytes
        // are xored with nothing. A full block is written: a length of 20 produces 32 bytes, and
        // out must have room for them.
        if (length) {
            for (size_t i = 0; i < length; ++i) iv[i] ^= in[i];
            cryptBlock(iv, iv, rk, true);
            memcpy(out, iv, 16);
        }
        return;
    }
    // Up to eight blocks at a time: the ciphertext is saved first (in and out may be the same),
    // decrypted as ECB, then each block is xored with the ciphertext block before it.
    unsigned char saved[128], plain[128];
    // Only whole blocks are decrypted; a remainder under 16 bytes produces no output.
    while (length >= 16) {
        // For 20 blocks the passes take 8, 8 and 4.
        size_t blocks = length / 16 < 8 ? length / 16 : 8, bytes = 16 * blocks;
        memcpy(saved, in, bytes);
        ulvex::sm::sm4EcbBlocks(saved, plain, blocks, schedule, false);
        xor16(out, plain, iv);
        for (size_t i = 16; i < bytes; i += 16) xor16(out + i, plain + i, saved + i - 16);
        // Taken from saved and not from in, which has already been overwritten when decrypting in
        // place.
        memcpy(iv, saved + bytes - 16, 16);
        in += bytes;
        out += bytes;
        length -= bytes;
    }
    // plain xored with the ciphertext yields the message, so it is wiped; saved holds nothing but
    // ciphertext.
    OPENSSL_cleanse(plain, sizeof plain);
}

}  // extern "C"
