// SM3 compression function, padding and the one-shot digest.
#include "Sm3.h"

#include <string.h>

#include "ByteOrder.h"

namespace {

// Computes SM3 digests, either in one call or as SM3_Init, any number of SM3_Update calls and one
// SM3_Final. SM3_Update keeps an incomplete block in the context and passes whole blocks to
// compress, which picks a build of the same round code to suit the processor. SM3_Final pads by
// calling SM3_Update itself, so the context must be initialised again before it can hash another
// message.
inline uint32_t rotl(uint32_t x, unsigned n) { return (x << n) | (x >> ((32 - n) & 31)); }
inline uint32_t p0(uint32_t x) { return x ^ rotl(x, 9) ^ rotl(x, 17); }
inline uint32_t p1(uint32_t x) { return x ^ rotl(x, 15) ^ rotl(x, 23); }
inline uint32_t ff0(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
// Bitwise majority: a result bit is 1 when at least two of the three input bits are 1.
inline uint32_t ff1(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | ((x | y) & z); }
inline uint32_t gg0(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
// Bitwise choice without a NOT: where x has a 1 the result takes y, where it has a 0 it takes z.
inline uint32_t gg1(uint32_t x, uint32_t y, uint32_t z) { return ((y ^ z) & x) ^ z; }

using ulvex::sm::load32be;
using ulvex::sm::store32be;

// T(j) rotated left by j, for rounds 0-63.
struct RoundConstants {
    uint32_t t[64];
    constexpr RoundConstants() : t() {
        for (unsigned j = 0; j < 64; ++j) {
            uint32_t base = j < 16 ? 0x79CC4519u : 0x7A879D8Au;
            unsigned n = j % 32;
            // Rotating here saves a rotation in every round. For j = 16, 0x7A879D8A rotated by 16
            // gives 0x9D8A7A87. A rotation by 0 is handled apart because shifting a 32-bit value
            // by 32 is undefined.
            t[j] = n ? (base << n) | (base >> (32 - n)) : base;
        }
    }
};
constexpr RoundConstants kT;

// One 1 bit followed by zeros; 64 bytes is also the longest padding SM3_Final asks for.
const unsigned char sm3_padding[64] = {0x80};

const uint32_t kInitialValue[8] = {0x7380166F, 0x4914B2B9, 0x172442D7, 0xDA8A0600,
                                   0xA96F30BC, 0x163138AA, 0xE38DEE4D, 0xB0FB0E4E};

// Message word j >= 16, computed in the round that first needs it (keeps the expansion scalar and
// interleaved with the rounds).
#define SM3_EXPAND(j) \
    (w[j] = p1(w[(j) - 16] ^ w[(j) - 9] ^ rotl(w[(j) - 3], 15)) ^ rotl(w[(j) - 13], 7) ^ w[(j) - 6])

// One round. The caller rotates the register names, so no register is moved: after the round the
// new A is in D, the new E in H, and B and F hold their rotated values.
#define SM3_ROUND(A, B, C, D, E, F, G, H, j, FF, GG)                   \
    do {                                                                \
        if ((j) >= 12) SM3_EXPAND((j) + 4);                             \
        uint32_t a12 = rotl(A, 12);                                     \
        uint32_t ss1 = rotl(a12 + E + kT.t[j], 7);                      \
        uint32_t ss2 = ss1 ^ a12;                                       \
        D = FF(A, B, C) + D + ss2 + (w[j] ^ w[(j) + 4]);                \
        H = GG(E, F, G) + H + ss1 + w[j];                               \
        B = rotl(B, 9);                                                 \
        F = rotl(F, 19);                                                \
        H = p0(H);                                                      \
    } while (0)

// Each round shifts the roles of the registers by one name, so after four rounds every name is
// back in its own role. The number of rounds must therefore stay a multiple of four.
#define SM3_ROUND4(j, FF, GG)                                \
    SM3_ROUND(a, b, c, d, e, f, g, h, (j), FF, GG);          \
    SM3_ROUND(d, a, b, c, h, e, f, g, (j) + 1, FF, GG);      \
    SM3_ROUND(c, d, a, b, g, h, e, f, (j) + 2, FF, GG);      \
    SM3_ROUND(b, c, d, a, f, g, h, e, (j) + 3, FF, GG)

// Forced inline so that each caller compiles its own copy of the rounds with the instruction set
// of that caller.
inline __attribute__((always_inline)) void sm3_process(uint32_t state[8], const unsigned char block[64]) {
    // 68 words, not 64, because round j also reads w[j + 4]; round 63 needs w[67].
    uint32_t w[68];
    for (int j = 0; j < 16; ++j) w[j] = load32be(block + 4 * j);

    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    SM3_ROUND4(0, ff0, gg0);
    SM3_ROUND4(4, ff0, gg0);
    SM3_ROUND4(8, ff0, gg0);
    SM3_ROUND4(12, ff0, gg0);
    // From round 16 on, majority and choice replace the plain xor, at the same round where
    // RoundConstants changes its base.
    SM3_ROUND4(16, ff1, gg1);
    SM3_ROUND4(20, ff1, gg1);
    SM3_ROUND4(24, ff1, gg1);
    SM3_ROUND4(28, ff1, gg1);
    SM3_ROUND4(32, ff1, gg1);
    SM3_ROUND4(36, ff1, gg1);
    SM3_ROUND4(40, ff1, gg1);
    SM3_ROUND4(44, ff1, gg1);
    SM3_ROUND4(48, ff1, gg1);
    SM3_ROUND4(52, ff1, gg1);
    SM3_ROUND4(56, ff1, gg1);
    SM3_ROUND4(60, ff1, gg1);
    // The result is xored into the previous state, which makes the compression hard to run
    // backwards.
    state[0] ^= a; state[1] ^= b; state[2] ^= c; state[3] ^= d;
    state[4] ^= e; state[5] ^= f; state[6] ^= g; state[7] ^= h;
}

// The compression over whole blocks, built twice: for any x86-64 and for processors with BMI1/2,
// whose three-operand rotates and and-not shorten every round. The choice is made once at run time.
void compressGeneric(uint32_t state[8], const unsigned char* data, size_t blocks) {
    for (; blocks; --blocks, data += 64) sm3_process(state, data);
}

#if defined(__x86_64__)
// May run only after chooseCompress has found both features; on another processor its instructions
// would fault.
__attribute__((target("bmi,bmi2"))) void compressBmi(uint32_t state[8], const unsigned char* data, size_t blocks) {
    for (; blocks; --blocks, data += 64) sm3_process(state, data);
}
#endif

using CompressFn = void (*)(uint32_t*, const unsigned char*, size_t);

CompressFn chooseCompress() {
#if defined(__x86_64__)
    // Fills in the processor data that the checks below read, which matters if the first hash is
    // computed before the runtime's own constructors have run.
    __builtin_cpu_init();
    if (__builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2")) return compressBmi;
#endif
    return compressGeneric;
}

void compress(uint32_t state[8], const unsigned char* data, size_t blocks) {
    static const CompressFn fn = chooseCompress();
    fn(state, data, blocks);
}

}  // namespace

extern "C" {

void SM3_Init(sm3_context* ctx) {
    memcpy(ctx->state, kInitialValue, sizeof ctx->state);
    ctx->total = 0;
    ctx->count = 0;
}

void SM3_Update(sm3_context* ctx, const unsigned char* input, int length) {
    // Zero and negative lengths leave the context as it is, and input is not touched.
    if (length < 1) return;
    size_t left = ctx->total & 63;
    size_t n = (size_t)length;
    uint32_t before = ctx->total;
    ctx->total += (uint32_t)length;
    // total and count form a 64-bit byte count. One call adds less than 2^31, so total wraps at
    // most once, and a wrap shows as a smaller value.
    if (ctx->total < before) ++ctx->count;

    size_t fill = 64 - left;
    // Completes a block begun by an earlier call. With 60 bytes held and 70 arriving, 4 fill the
    // block, 64 are compressed straight from the input and 2 are kept.
    if (left && n >= fill) {
        memcpy(ctx->block + left, input, fill);
        compress(ctx->state, ctx->block, 1);
        input += fill;
        n -= fill;
        left = 0;
    }
    if (n >= 64) {
        compress(ctx->state, input, n / 64);
        input += n & ~(size_t)63;
        n &= 63;
    }
    // left is 0 here if a held block was completed; otherwise the new bytes go behind those
    // already held.
    if (n) memcpy(ctx->block + left, input, n);
}

void SM3_Final(sm3_context* ctx, unsigned char digest[SM3_DIGEST_LENGTH]) {
    // The length in bits is the 64-bit byte count times 8, so the top three bits of total move
    // into the high word. It must be taken before padding, because SM3_Update counts the padding
    // too.
    uint32_t high = (ctx->count << 3) | (ctx->total >> 29);
    uint32_t low = ctx->total << 3;
    unsigned char bits[8];
    store32be(bits, high);
    store32be(bits + 4, low);

    uint32_t last = ctx->total & 63;
    // Pads until 8 bytes remain in a block for the length. With 3 bytes held, 53 are added (3 + 53
    // + 8 = 64); with 56 held there is no room, so 64 are added and the message ends one block
    // later (56 + 64 + 8 = 128).
    uint32_t padn = last < 56 ? 56 - last : 120 - last;
    SM3_Update(ctx, sm3_padding, (int)padn);
    SM3_Update(ctx, bits, 8);
    for (int i = 0; i < 8; ++i) store32be(digest + 4 * i, ctx->state[i]);
}

void SM3(const unsigned char* input, int length, unsigned char digest[SM3_DIGEST_LENGTH]) {
    sm3_context ctx;
    SM3_Init(&ctx);
    SM3_Update(&ctx, input, length);
    SM3_Final(&ctx, digest);
}

int SM3_File(const char*, unsigned char*) { return 0; }

}  // extern "C"
