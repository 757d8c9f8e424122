// SM2 digital signature and verification, the DER entry points and the SM2 EC key method.
#include <openssl/crypto.h>
#include <openssl/ecdsa.h>
#include <string.h>

#include <initializer_list>

#include "Sm2.h"
#include "Sm2Internal.h"

using namespace ulvex::sm2;

namespace {

// Draws that fail the standard's checks (r = 0, r + k = n, s = 0) are repeated; a source that keeps
// failing them is given up on rather than looped on forever.
constexpr int kMaxDraws = 64;

// The digest may have no more bits than the order: with a 256-bit order, 32 bytes (256 bits) fit
// and 33 bytes (264 bits) do not.
bool digestFits(int length, const BIGNUM* order) {
    return length >= 0 && (size_t)length * 8 <= (size_t)BN_num_bits(order);
}

}  // namespace

extern "C" {

// Returns a signature the caller frees, or null on any failure. The two unnamed numbers are
// ignored; they are there because the EC key method's sign callback has this parameter list.
ECDSA_SIG* sm2_do_sign(const unsigned char* digest, int length, const BIGNUM*, const BIGNUM*, EC_KEY* key) {
    if (digest == nullptr || key == nullptr) return nullptr;
    const EC_GROUP* group = EC_KEY_get0_group(key);
    const BIGNUM* d = EC_KEY_get0_private_key(key);
    if (group == nullptr || d == nullptr) return nullptr;
    const BIGNUM* n = EC_GROUP_get0_order(group);
    if (n == nullptr || !digestFits(length, n)) return nullptr;

    // The context's temporaries take part in arithmetic on d and k, so they come from OpenSSL's
    // secure heap when one is set up.
    BnCtxPtr ctx(BN_CTX_secure_new());
    BnPtr e(BN_bin2bn(digest, length, nullptr)), x1(BN_new()), r(BN_new()), s(BN_new());
    BnPtr k = secureBn(), t = secureBn(), inv = secureBn(), nMinus1(BN_dup(n));
    PointPtr kg(EC_POINT_new(group));
    if (!ctx || !e || !x1 || !r || !s || !k || !t || !inv || !nMinus1 || !kg || !BN_sub_word(nMinus1.get(), 1))
        return nullptr;
    // d must lie in [1, n - 2] so that 1 + d is invertible.
    if (BN_is_zero(d) || BN_is_negative(d) || BN_cmp(d, nMinus1.get()) >= 0) return nullptr;
    // Done once before the loop, since the inverse depends on d and n but not on the nonce.
    if (!privateInverse(key, d, n, inv.get(), ctx.get())) return nullptr;

    for (int draw = 0; draw < kMaxDraws; ++draw) {
        // With a null second point, EC_POINT_mul computes just kG. Then r = e + x1 mod n, where
        // BN_mod_add also reduces an e or x1 that is n or larger.
        if (!drawNonce(k.get(), n) || !EC_POINT_mul(group, kg.get(), k.get(), nullptr, nullptr, ctx.get()) ||
            !EC_POINT_get_affine_coordinates(group, kg.get(), x1.get(), nullptr, ctx.get()) ||
            !BN_mod_add(r.get(), e.get(), x1.get(), n, ctx.get()))
            return nullptr;
        if (BN_is_zero(r.get())) continue;
        // The sum is deliberately not reduced: r and k both lie in [1, n - 1], so r + k is a
        // multiple of n only when it equals n. In that case s would be -r mod n, and verification
        // would reject the signature because r + s is 0.
        if (!BN_add(t.get(), r.get(), k.get())) return nullptr;
        if (BN_cmp(t.get(), n) == 0) continue;
        // s = (1 + d)^-1 * (k - r * d) mod n
        if (!BN_mod_mul(t.get(), r.get(), d, n, ctx.get()) || !BN_mod_sub(t.get(), k.get(), t.get(), n, ctx.get()) ||
            !BN_mod_mul(s.get(), inv.get(), t.get(), n, ctx.get()))
            return nullptr;
        if (BN_is_zero(s.get())) continue;
        ECDSA_SIG* sig = ECDSA_SIG_new();
        // ECDSA_SIG_set0 takes ownership of r and s only when it succeeds; on failure the smart
        // pointers still free them.
        if (sig == nullptr || !ECDSA_SIG_set0(sig, r.get(), s.get())) {
            ECDSA_SIG_free(sig);
            return nullptr;
        }
        // The signature owns both numbers now, so the smart pointers must let go or they would be
        // freed twice.
        r.release();
        s.release();
        return sig;
    }
    return nullptr;
}

// Returns 1 for a valid signature, 0 for an invalid one and -1 when the check could not be carried
// out, so callers must compare with 1 and not just test for nonzero.
int sm2_do_verify(const unsigned char* digest, int length, const ECDSA_SIG* signature, EC_KEY* key) {
    if (digest == nullptr || signature == nullptr || key == nullptr) return -1;
    const EC_GROUP* group = EC_KEY_get0_group(key);
    const EC_POINT* pub = EC_KEY_get0_public_key(key);
    if (group == nullptr || pub == nullptr) return -1;
    BnCtxPtr ctx(BN_CTX_new());
    if (!ctx) return -1;
    const BIGNUM* n = EC_GROUP_get0_order(group);
    if (n == nullptr) return -1;
    if (!digestFits(length, n)) return 0;
    const BIGNUM *r = nullptr, *s = nullptr;
    // r and s are borrowed from the signature and must not be freed here.
    ECDSA_SIG_get0(signature, &r, &s);
    for (const BIGNUM* v : {r, s})
        if (v == nullptr || BN_is_zero(v) || BN_is_negative(v) || BN_cmp(v, n) >= 0) return 0;

    BnPtr t(BN_new()), e(BN_bin2bn(digest, length, nullptr)), x1(BN_new());
    PointPtr point(EC_POINT_new(group));
    if (!t || !e || !x1 || !point || !BN_mod_add(t.get(), r, s, n, ctx.get())) return -1;
    // With t = 0 the public key would drop out of the sum below, so such a pair is refused.
    if (BN_is_zero(t.get())) return 0;
    // Computes sG + tP, which equals kG for a genuine signature because s + (r + s)d = s(1 + d) +
    // rd = k mod n. With small numbers n = 11, d = 2, k = 5, r = 4: the inverse of 3 is 4, s = 4 *
    // (5 - 8) = 10, t = 14 mod 11 = 3, and 10 + 3 * 2 = 16 = 5 mod 11.
    if (!EC_POINT_mul(group, point.get(), s, pub, t.get(), ctx.get())) return -1;
    // The point at infinity has no affine x, so it must be caught before the coordinates are read.
    if (EC_POINT_is_at_infinity(group, point.get())) return 0;
    if (!EC_POINT_get_affine_coordinates(group, point.get(), x1.get(), nullptr, ctx.get()) ||
        !BN_mod_add(e.get(), e.get(), x1.get(), n, ctx.get()))
        return -1;
    return BN_cmp(e.get(), r) == 0 ? 1 : 0;
}

// Returns the DER length, or 0 on failure. With a null signature buffer nothing is written and
// only the length is returned; otherwise the buffer must have room for the whole encoding.
int SM2_sign(const unsigned char* digest, int length, unsigned char* signature, EC_KEY* key) {
    ECDSA_SIG* sig = sm2_do_sign(digest, length, nullptr, nullptr, key);
    if (sig == nullptr) return 0;
    int written;
    if (signature == nullptr) {
        written = i2d_ECDSA_SIG(sig, nullptr);
    } else {
        // i2d_ECDSA_SIG advances the pointer it is given, so it gets a copy.
        unsigned char* p = signature;
        written = i2d_ECDSA_SIG(sig, &p);
    }
    ECDSA_SIG_free(sig);
    return written > 0 ? written : 0;
}

// An encoding that does not parse or is not canonical gives 0; otherwise the result of
// sm2_do_verify is passed on, including its -1.
int SM2_verify(const unsigned char* digest, int length, const unsigned char* signature, int signatureLength,
               EC_KEY* key) {
    if (signature == nullptr || signatureLength <= 0) return 0;
    const unsigned char* p = signature;
    // Decoding moves p to the first byte after the signature, which lets the check below notice
    // trailing bytes.
    ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, signatureLength);
    if (sig == nullptr) return 0;
    // Only the one DER encoding of (r, s) is accepted: no trailing bytes, no alternative forms.
    unsigned char* der = nullptr;
    // With der null, i2d_ECDSA_SIG allocates the output buffer, which is freed with OPENSSL_free.
    int derLength = i2d_ECDSA_SIG(sig, &der);
    // The length test comes before memcmp, so a failed encoding with a negative length or a null
    // der is never compared.
    bool strict = p == signature + signatureLength && derLength == signatureLength &&
                  memcmp(der, signature, (size_t)derLength) == 0;
    OPENSSL_free(der);
    int result = strict ? sm2_do_verify(digest, length, sig, key) : 0;
    ECDSA_SIG_free(sig);
    return result;
}

const EC_KEY_METHOD* SM2_OpenSSL(void) {
    // OpenSSL 3 has no ECDSA method record; the EC key method carries the same two operations. Its
    // DER sign and verify stay OpenSSL's, which call these through the method.
    static const EC_KEY_METHOD* method = [] {
        // Starts as a copy of OpenSSL's default method, so everything except signing and verifying
        // on a digest keeps its usual behaviour. The one instance is shared by all callers, who
        // must not free it.
        EC_KEY_METHOD* m = EC_KEY_METHOD_new(EC_KEY_OpenSSL());
        if (m == nullptr) return static_cast<EC_KEY_METHOD*>(nullptr);
        int (*sign)(int, const unsigned char*, int, unsigned char*, unsigned int*, const BIGNUM*, const BIGNUM*,
                    EC_KEY*) = nullptr;
        int (*verify)(int, const unsigned char*, int, const unsigned char*, int, EC_KEY*) = nullptr;
        // The setters replace all their callbacks together, so the current DER functions are read
        // first and put back beside the SM2 ones.
        EC_KEY_METHOD_get_sign(m, &sign, nullptr, nullptr);
        EC_KEY_METHOD_get_verify(m, &verify, nullptr);
        EC_KEY_METHOD_set_sign(m, sign, nullptr, sm2_do_sign);
        EC_KEY_METHOD_set_verify(m, verify, sm2_do_verify);
        return m;
    }();
    return method;
}

}  // extern "C"
