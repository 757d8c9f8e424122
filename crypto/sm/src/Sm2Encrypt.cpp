// The SM2 key-derivation function and public-key encryption (ciphertext C1, C3, C2 as DER SM2_CIPHER).
#include <openssl/crypto.h>
#include <string.h>

#include <initializer_list>
#include <vector>

#include "Sm2.h"
#include "Sm2Internal.h"
#include "Sm3.h"

using namespace ulvex::sm2;

namespace {

// Encrypts to an EC public key and decrypts with the private key. Both directions compute the same
// shared point, stretch its coordinates x2 || y2 through kdf into a key stream as long as the
// message, and XOR the two; c3Digest then ties the plaintext to that point. SM2_encrypt draws a
// new k until the stream is not all zeros, at most this many times. SM2_decrypt checks C1 before
// using the private key and C3 before releasing the plaintext.
constexpr int kMaxDraws = 64;
constexpr size_t kMaxFieldBytes = 66;

struct CipherFree { void operator()(SM2_CIPHER* c) const { SM2_CIPHER_free(c); } };
using CipherPtr = std::unique_ptr<SM2_CIPHER, CipherFree>;

// Cleansed on destruction: holds key streams and plaintexts.
struct SecretBytes {
    std::vector<unsigned char> bytes;
    // The size is fixed here: growing the vector later could move the bytes and free the old
    // buffer without cleansing it.
    explicit SecretBytes(size_t n) : bytes(n) {}
    ~SecretBytes() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
    unsigned char* data() { return bytes.data(); }
};

// C3 = SM3(x2 || message || y2)
void c3Digest(const unsigned char* x2, const unsigned char* message, size_t length, const unsigned char* y2,
              size_t n, unsigned char out[32]) {
    sm3_context sm3;
    SM3_Init(&sm3);
    SM3_Update(&sm3, x2, (int)n);
    SM3_Update(&sm3, message, (int)length);
    SM3_Update(&sm3, y2, (int)n);
    SM3_Final(&sm3, out);
    OPENSSL_cleanse(&sm3, sizeof sm3);
}

}  // namespace

namespace ulvex {
namespace sm2 {

// Returns false when every output byte is zero, and so also for outLength 0; both callers that
// encrypt or decrypt treat that as an unusable stream. The last block is cut to what is left: 40
// bytes take 32 from counter 1 and 8 from counter 2.
bool kdf(const unsigned char* z, size_t zLength, unsigned char* out, size_t outLength) {
    sm3_context base, ctx;
    SM3_Init(&base);
    SM3_Update(&base, z, (int)zLength);
    unsigned char block[32];
    unsigned char any = 0;
    for (uint32_t counter = 1; outLength > 0; ++counter) {
        unsigned char ct[4] = {(unsigned char)(counter >> 24), (unsigned char)(counter >> 16),
                               (unsigned char)(counter >> 8), (unsigned char)counter};
        // The state after z is the same for every block, so it is absorbed once and copied;
        // SM3_Final then works on the copy and base stays reusable.
        ctx = base;
        SM3_Update(&ctx, ct, 4);
        SM3_Final(&ctx, block);
        size_t take = outLength < 32 ? outLength : 32;
        for (size_t i = 0; i < take; ++i) any |= block[i];
        memcpy(out, block, take);
        out += take;
        outLength -= take;
    }
    OPENSSL_cleanse(block, sizeof block);
    OPENSSL_cleanse(&base, sizeof base);
    OPENSSL_cleanse(&ctx, sizeof ctx);
    return any != 0;
}

}  // namespace sm2
}  // namespace ulvex

extern "C" {

void KDF(const unsigned char Z[64], unsigned char* out, int bits) {
    if (Z == nullptr || out == nullptr || bits < 8) return;
    // Bits beyond a whole byte are dropped: 260 bits give 32 bytes. The all-zero result is not
    // reported to the caller.
    kdf(Z, 64, out, (size_t)bits / 8);
}

int SM2_encrypt(int length, const unsigned char* message, unsigned char* out, EC_KEY* key) {
    if (key == nullptr || message == nullptr || length < 1) return 0;
    const EC_GROUP* group = EC_KEY_get0_group(key);
    const EC_POINT* pub = EC_KEY_get0_public_key(key);
    if (group == nullptr || pub == nullptr) return 0;
    const BIGNUM* order = EC_GROUP_get0_order(group);
    size_t n = fieldBytes(group);
    if (order == nullptr || n == 0 || n > kMaxFieldBytes) return 0;

    BnCtxPtr ctx(BN_CTX_new());
    BnPtr k = secureBn(), x1(BN_new()), y1(BN_new());
    PointPtr c1(EC_POINT_new(group)), shared(EC_POINT_new(group));
    if (!ctx || !k || !x1 || !y1 || !c1 || !shared) return 0;
    // [h]P must not be the point at infinity.
    const BIGNUM* h = EC_GROUP_get0_cofactor(group);
    if (h == nullptr || !EC_POINT_mul(group, shared.get(), nullptr, pub, h, ctx.get()) ||
        EC_POINT_is_at_infinity(group, shared.get()))
        return 0;

    // z holds x2 in its first n bytes and y2 in the next n. t holds the key stream first and the
    // ciphertext C2 after the XOR below.
    SecretBytes z(2 * n), t((size_t)length);
    bool drawn = false;
    // The redraw matters for short messages: a one-byte stream is zero about once in 256 draws. C1
    // and the shared point are recomputed with each k, so they belong to the same draw when the
    // loop ends.
    for (int draw = 0; draw < kMaxDraws && !drawn; ++draw) {
        if (!drawNonce(k.get(), order) || !EC_POINT_mul(group, c1.get(), k.get(), nullptr, nullptr, ctx.get()) ||
            !EC_POINT_mul(group, shared.get(), nullptr, pub, k.get(), ctx.get()) ||
            !pointToBytes(group, shared.get(), z.data(), z.data() + n, n, ctx.get()))
            return 0;
        // A key stream of zeros would leave the message in the clear: draw k again.
        drawn = kdf(z.data(), 2 * n, t.data(), (size_t)length);
    }
    if (!drawn || !EC_POINT_get_affine_coordinates(group, c1.get(), x1.get(), y1.get(), ctx.get())) return 0;

    unsigned char c3[32];
    c3Digest(z.data(), message, (size_t)length, z.data() + n, n, c3);
    for (int i = 0; i < length; ++i) t.data()[i] ^= message[i];

    CipherPtr cipher(SM2_CIPHER_new());
    if (!cipher || !BN_to_ASN1_INTEGER(x1.get(), cipher->x) || !BN_to_ASN1_INTEGER(y1.get(), cipher->y) ||
        !ASN1_OCTET_STRING_set(cipher->hash, c3, 32) || !ASN1_OCTET_STRING_set(cipher->cipherText, t.data(), length))
        return 0;
    int written;
    // A null out asks for the length only. Each call draws a new k and DER integers vary in length
    // with their value, so a later call may write a different number of bytes.
    if (out == nullptr) {
        written = i2d_SM2_CIPHER(cipher.get(), nullptr);
    } else {
        unsigned char* p = out;
        written = i2d_SM2_CIPHER(cipher.get(), &p);
    }
    return written > 0 ? written : 0;
}

int SM2_decrypt(int length, const unsigned char* der, unsigned char* message, EC_KEY* key) {
    if (der == nullptr || length < 1 || message == nullptr || key == nullptr) return 0;
    const unsigned char* p = der;
    CipherPtr cipher(d2i_SM2_CIPHER(nullptr, &p, length));
    if (!cipher) return 0;
    const EC_GROUP* group = EC_KEY_get0_group(key);
    const BIGNUM* d = EC_KEY_get0_private_key(key);
    if (group == nullptr || d == nullptr) return 0;
    size_t n = fieldBytes(group);
    int c2Length = ASN1_STRING_length(cipher->cipherText);
    // The hash length is checked here because the comparison at the end reads 32 bytes from it.
    if (n == 0 || n > kMaxFieldBytes || ASN1_STRING_length(cipher->hash) != 32 || c2Length < 1) return 0;

    BnCtxPtr ctx(BN_CTX_new());
    BnPtr prime(BN_new()), x(ASN1_INTEGER_to_BN(cipher->x, nullptr)), y(ASN1_INTEGER_to_BN(cipher->y, nullptr));
    PointPtr c1(EC_POINT_new(group)), shared(EC_POINT_new(group));
    if (!ctx || !prime || !x || !y || !c1 || !shared ||
        !EC_GROUP_get_curve(group, prime.get(), nullptr, nullptr, ctx.get()))
        return 0;
    // C1's coordinates must be field elements and C1 a point of the curve outside the small subgroup.
    for (const BIGNUM* v : {x.get(), y.get()})
        if (BN_is_negative(v) || BN_cmp(v, prime.get()) >= 0) return 0;
    const BIGNUM* h = EC_GROUP_get0_cofactor(group);
    if (h == nullptr || !EC_POINT_set_affine_coordinates(group, c1.get(), x.get(), y.get(), ctx.get()) ||
        EC_POINT_is_on_curve(group, c1.get(), ctx.get()) != 1 ||
        !EC_POINT_mul(group, shared.get(), nullptr, c1.get(), h, ctx.get()) ||
        EC_POINT_is_at_infinity(group, shared.get()))
        return 0;

    SecretBytes z(2 * n), plain((size_t)c2Length);
    // d * C1 = d * k * G = k * P, the point the sender derived the stream from, so kdf yields the
    // same bytes.
    if (!EC_POINT_mul(group, shared.get(), nullptr, c1.get(), d, ctx.get()) ||
        !pointToBytes(group, shared.get(), z.data(), z.data() + n, n, ctx.get()) ||
        !kdf(z.data(), 2 * n, plain.data(), (size_t)c2Length))
        return 0;
    const unsigned char* c2 = ASN1_STRING_get0_data(cipher->cipherText);
    for (int i = 0; i < c2Length; ++i) plain.data()[i] ^= c2[i];
    unsigned char u[32];
    c3Digest(z.data(), plain.data(), (size_t)c2Length, z.data() + n, n, u);
    // C3 is recomputed from the decrypted bytes, so a wrong key or an altered ciphertext ends
    // here. The plaintext stays in the cleansed buffer until the match, which leaves message
    // untouched on failure; the comparison's time does not depend on where the bytes differ.
    if (CRYPTO_memcmp(u, ASN1_STRING_get0_data(cipher->hash), 32) != 0) return 0;
    memcpy(message, plain.data(), (size_t)c2Length);
    return c2Length;
}

}  // extern "C"
