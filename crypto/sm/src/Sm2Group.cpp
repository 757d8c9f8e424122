// The SM2 curve (the recommended 256-bit prime curve) and SM2 keys.
#include <openssl/obj_mac.h>

#include "Sm2.h"
#include "Sm2Internal.h"

namespace {

// Builds the SM2 curve once from its parameters and hands out copies of it as groups or as empty
// keys. The constants become BIGNUMs, then a curve, a generator and a table of multiples; any
// failed step gives null. SM2_KEY_new_by_curve_name gets its group from
// SM2_GROUP_new_by_curve_name, and both return objects the caller must free.
const char* const kP = "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00000000FFFFFFFFFFFFFFFF";
const char* const kA = "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00000000FFFFFFFFFFFFFFFC";
const char* const kB = "28E9FA9E9D9F5E344D5A9E4BCF6509A7F39789F515AB8F92DDBCBD414D940E93";
const char* const kGx = "32C4AE2C1F1981195F9904466A39C9948FE30BBFF2660BE1715A4589334C74C7";
const char* const kGy = "BC3736A2F4F6779C59BDCEE36B692153D0A9877CC62A474002DF32E52139F0A0";
const char* const kN = "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFF7203DF6B21C6052B53BBF40939D54123";

}  // namespace

// The seed the group carries into an explicit-parameters encoding.
extern const unsigned char _EC_NIST_PRIME_256_SEED[20];
const unsigned char _EC_NIST_PRIME_256_SEED[20] = {0x30, 0x45, 0xAE, 0x6F, 0xC8, 0x42, 0x2F, 0x64, 0xED, 0x57,
                                                   0x95, 0x28, 0xD3, 0x81, 0x20, 0xEA, 0xE1, 0x21, 0x96, 0xD5};

namespace {

// These numbers are public curve parameters, so a plain BN_free is enough; secrets use the
// clearing BnPtr.
struct BnFree { void operator()(BIGNUM* b) const { BN_free(b); } };
using PlainBn = std::unique_ptr<BIGNUM, BnFree>;

// BN_hex2bn allocates the number because b starts null; on failure b stays null and buildGroup
// sees an empty pointer.
PlainBn hex(const char* text) {
    BIGNUM* b = nullptr;
    BN_hex2bn(&b, text);
    return PlainBn(b);
}

EC_GROUP* buildGroup() {
    ulvex::sm2::BnCtxPtr ctx(BN_CTX_new());
    PlainBn p = hex(kP), a = hex(kA), b = hex(kB), gx = hex(kGx), gy = hex(kGy), n = hex(kN);
    PlainBn h(BN_new());
    // h is the cofactor, set to 1 because the curve has exactly n points.
    if (!ctx || !p || !a || !b || !gx || !gy || !n || !h || !BN_one(h.get())) return nullptr;
    EC_GROUP* group = EC_GROUP_new_curve_GFp(p.get(), a.get(), b.get(), ctx.get());
    if (group == nullptr) return nullptr;
    EC_POINT* g = EC_POINT_new(group);
    bool ok = g != nullptr && EC_POINT_set_affine_coordinates(group, g, gx.get(), gy.get(), ctx.get()) &&
              EC_GROUP_set_generator(group, g, n.get(), h.get()) &&
              EC_GROUP_set_seed(group, _EC_NIST_PRIME_256_SEED, sizeof _EC_NIST_PRIME_256_SEED) != 0;
    // EC_GROUP_set_generator copies the point, so g is freed on success and failure alike;
    // EC_POINT_free accepts null.
    EC_POINT_free(g);
    if (ok) {
        EC_GROUP_set_curve_name(group, NID_sm2);
        // An encoded key or group then names the curve by its object identifier instead of listing
        // its parameters.
        EC_GROUP_set_asn1_flag(group, OPENSSL_EC_NAMED_CURVE);
        // Multiples of G for verification ([s]G); signing's [k]G uses OpenSSL's constant-time ladder.
        ok = EC_GROUP_precompute_mult(group, ctx.get()) == 1;
    }
    if (!ok) {
        EC_GROUP_free(group);
        return nullptr;
    }
    return group;
}

// Built once; every group handed out is a copy, which shares the precomputed multiples.
const EC_GROUP* sharedGroup() {
    // Initialising a function static is thread-safe, so concurrent first callers wait for a single
    // build.
    static const EC_GROUP* group = buildGroup();
    return group;
}

}  // namespace

extern "C" {

EC_GROUP* SM2_GROUP_new_by_curve_name(int nid) {
    if (nid != SM2_CURVE_ALIAS_NID && nid != NID_sm2) return EC_GROUP_new_by_curve_name(nid);
    const EC_GROUP* group = sharedGroup();
    return group ? EC_GROUP_dup(group) : nullptr;
}

EC_KEY* SM2_KEY_new_by_curve_name(int nid) {
    EC_KEY* key = EC_KEY_new();
    EC_GROUP* group = SM2_GROUP_new_by_curve_name(nid);
    // EC_KEY_set_group stores its own copy, so the local group is freed on both paths.
    if (key == nullptr || group == nullptr || !EC_KEY_set_group(key, group)) {
        EC_KEY_free(key);
        EC_GROUP_free(group);
        return nullptr;
    }
    EC_GROUP_free(group);
    return key;
}

}  // extern "C"
