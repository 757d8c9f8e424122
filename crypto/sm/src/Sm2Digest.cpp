// The user-identity digest Z and the message digest e = SM3(Z || message).
#include <openssl/crypto.h>

#include "Sm2.h"
#include "Sm2Internal.h"
#include "Sm3.h"

using namespace ulvex::sm2;

namespace {
// Ties a message to its signer: SM2_do_sm3_id hashes the identity, the curve's coefficients and
// generator and the public key, and SM2_do_sm3 calls it first, then hashes its 32 bytes ahead of
// the message. Both return 32 or 0, and neither writes its output before its checks have passed.
constexpr size_t kMaxFieldBytes = 66;  // P-521
}

extern "C" {

int SM2_do_sm3_id(const unsigned char* id, size_t idLength, unsigned char Z[32], EC_KEY* key) {
    // The identity's bit length must fit the two bytes of ENTL, so at most 8191 bytes pass (8191 *
    // 8 = 65528).
    if (key == nullptr || Z == nullptr || (id == nullptr && idLength > 0) || idLength > 0xFFFF / 8) return 0;
    const EC_GROUP* group = EC_KEY_get0_group(key);
    const EC_POINT* pub = EC_KEY_get0_public_key(key);
    if (group == nullptr || pub == nullptr) return 0;
    const EC_POINT* g = EC_GROUP_get0_generator(group);
    size_t n = fieldBytes(group);
    if (g == nullptr || n == 0 || n > kMaxFieldBytes) return 0;

    BnCtxPtr ctx(BN_CTX_new());
    BnPtr p(BN_new()), a(BN_new()), b(BN_new());
    if (!ctx || !p || !a || !b || !EC_GROUP_get_curve(group, p.get(), a.get(), b.get(), ctx.get())) return 0;
    // Rows in hash order: a, b, xG, yG, xA, yA. Only the first n bytes of a row are filled and
    // hashed.
    unsigned char values[6][kMaxFieldBytes];
    if (BN_bn2binpad(a.get(), values[0], (int)n) != (int)n || BN_bn2binpad(b.get(), values[1], (int)n) != (int)n ||
        !pointToBytes(group, g, values[2], values[3], n, ctx.get()) ||
        !pointToBytes(group, pub, values[4], values[5], n, ctx.get()))
        return 0;

    // A 16-byte identity is 128 bits, so entl becomes 00 80.
    unsigned bits = (unsigned)idLength * 8;
    unsigned char entl[2] = {(unsigned char)(bits >> 8), (unsigned char)bits};
    sm3_context sm3;
    SM3_Init(&sm3);
    SM3_Update(&sm3, entl, 2);
    SM3_Update(&sm3, id, (int)idLength);
    for (auto& v : values) SM3_Update(&sm3, v, (int)n);
    SM3_Final(&sm3, Z);
    return 32;
}

int SM2_do_sm3(const unsigned char* id, size_t idLength, const unsigned char* message, int messageLength,
               unsigned char e[32], EC_KEY* key) {
    if (e == nullptr || messageLength < 0 || (message == nullptr && messageLength > 0)) return 0;
    unsigned char z[32];
    if (SM2_do_sm3_id(id, idLength, z, key) != 32) return 0;
    sm3_context sm3;
    SM3_Init(&sm3);
    SM3_Update(&sm3, z, 32);
    SM3_Update(&sm3, message, messageLength);
    SM3_Final(&sm3, e);
    return 32;
}

}  // extern "C"
