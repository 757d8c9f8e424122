// Helpers shared by the SM2 sources: owners of OpenSSL objects, nonces, the KDF and point encoding.
#pragma once
#include <memory>
#include <stddef.h>

#include <openssl/bn.h>
#include <openssl/ec.h>

namespace ulvex {
namespace sm2 {

struct BnCtxFree { void operator()(BN_CTX* c) const { BN_CTX_free(c); } };
struct BnClearFree { void operator()(BIGNUM* b) const { BN_clear_free(b); } };
struct PointClearFree { void operator()(EC_POINT* p) const { EC_POINT_clear_free(p); } };
struct KeyFree { void operator()(EC_KEY* k) const { EC_KEY_free(k); } };
using BnCtxPtr = std::unique_ptr<BN_CTX, BnCtxFree>;
using BnPtr = std::unique_ptr<BIGNUM, BnClearFree>;
using PointPtr = std::unique_ptr<EC_POINT, PointClearFree>;
using KeyPtr = std::unique_ptr<EC_KEY, KeyFree>;

inline BnPtr secureBn() { return BnPtr(BN_secure_new()); }

// Draws k uniformly from [1, order - 1] from the operating system's generator. 1 on success.
int drawNonce(BIGNUM* k, const BIGNUM* order);

// Replaces the generator of drawNonce (null restores it). For tests that need a fixed k.
using NonceSource = int (*)(BIGNUM* k, const BIGNUM* order, void* arg);
void setNonceSource(NonceSource source, void* arg);

// Bytes of one field element of the group's prime field; 0 when it cannot be read.
size_t fieldBytes(const EC_GROUP* group);

// Writes the affine coordinates of point as two fixed-length big-endian numbers of n bytes each.
bool pointToBytes(const EC_GROUP* group, const EC_POINT* point, unsigned char* x, unsigned char* y, size_t n,
                  BN_CTX* ctx);

// out = the first outLength bytes of SM3(z || 1) || SM3(z || 2) || ...; returns whether any byte
// of out is not zero.
bool kdf(const unsigned char* z, size_t zLength, unsigned char* out, size_t outLength);

// inverse = (1 + d)^-1 mod order for the key's private value d, kept with the key for its next
// signature. Safe to call from several threads on one key.
bool privateInverse(EC_KEY* key, const BIGNUM* d, const BIGNUM* order, BIGNUM* inverse, BN_CTX* ctx);

// An EC key on the SM2 curve with the given uncompressed public point; null when it does not decode.
EC_KEY* keyFromPoint(const unsigned char* point, size_t pointLength);

}  // namespace sm2
}  // namespace ulvex
