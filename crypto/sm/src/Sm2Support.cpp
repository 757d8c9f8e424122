// Nonces, point encoding and key decoding shared by the SM2 operations.
#include <openssl/crypto.h>

#include "Sm2.h"
#include "Sm2Internal.h"

namespace ulvex {
namespace sm2 {

namespace {

// Supplies nonces, fixed-length point coordinates and public keys decoded from bytes. drawNonce
// calls the current source, systemNonce unless setNonceSource has replaced it, and checks the
// result itself. The source and its argument are process-wide and not locked, so they should be
// changed only while no other thread is drawing.
int systemNonce(BIGNUM* k, const BIGNUM* order, void*) {
    // BN_priv_rand_range draws uniformly from [0, order); zero is drawn again.
    for (int i = 0; i < 64; ++i) {
        if (!BN_priv_rand_range(k, order)) return 0;
        if (!BN_is_zero(k)) return 1;
    }
    return 0;
}

NonceSource g_source = systemNonce;
void* g_sourceArg = nullptr;

}  // namespace

int drawNonce(BIGNUM* k, const BIGNUM* order) {
    if (!g_source(k, order, g_sourceArg)) return 0;
    // Marks k so that OpenSSL picks constant-time code paths for it. The range check below holds
    // for a replaced source too: a k outside [1, order - 1] counts as failure.
    BN_set_flags(k, BN_FLG_CONSTTIME);
    return !BN_is_zero(k) && !BN_is_negative(k) && BN_cmp(k, order) < 0;
}

void setNonceSource(NonceSource source, void* arg) {
    g_source = source ? source : systemNonce;
    g_sourceArg = source ? arg : nullptr;
}

size_t fieldBytes(const EC_GROUP* group) {
    int bits = EC_GROUP_get_degree(group);
    // Rounds up to whole bytes: 256 bits give 32, 521 bits give 66.
    return bits > 0 ? (size_t)(bits + 7) / 8 : 0;
}

bool pointToBytes(const EC_GROUP* group, const EC_POINT* point, unsigned char* x, unsigned char* y, size_t n,
                  BN_CTX* ctx) {
    // BN_bn2binpad pads on the left with zeros and fails if a coordinate needs more than n bytes.
    BnPtr bx(BN_new()), by(BN_new());
    return bx && by && EC_POINT_get_affine_coordinates(group, point, bx.get(), by.get(), ctx) &&
           BN_bn2binpad(bx.get(), x, (int)n) == (int)n && BN_bn2binpad(by.get(), y, (int)n) == (int)n;
}

EC_KEY* keyFromPoint(const unsigned char* point, size_t pointLength) {
    if (point == nullptr || pointLength < 1 || point[0] != POINT_CONVERSION_UNCOMPRESSED) return nullptr;
    KeyPtr key(SM2_KEY_new_by_curve_name(SM2_CURVE_ALIAS_NID));
    if (!key) return nullptr;
    const EC_GROUP* group = EC_KEY_get0_group(key.get());
    // For the 256-bit field this means 65 bytes: the format byte, 32 for x and 32 for y.
    if (pointLength != 1 + 2 * fieldBytes(group)) return nullptr;
    PointPtr p(EC_POINT_new(group));
    // EC_POINT_oct2point also rejects coordinates that do not satisfy the curve equation.
    if (!p || !EC_POINT_oct2point(group, p.get(), point, pointLength, nullptr) ||
        EC_POINT_is_at_infinity(group, p.get()) || !EC_KEY_set_public_key(key.get(), p.get()))
        return nullptr;
    return key.release();
}

}  // namespace sm2
}  // namespace ulvex
