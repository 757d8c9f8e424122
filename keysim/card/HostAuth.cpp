/*
 * Verifies SM2 signatures with public keys derived from configured private scalars, and signs
 * finished digests with a key passed in. verify derives the key anew on each call, brings the
 * signature to DER, and lets OpenSSL hash Z and the message with SM3. sm2SignDigest goes the other
 * way, from DER to fixed-width r || s.
 */
#include "HostAuth.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>

#include <memory>
#include <string>

#include "platform/Settings.h"

namespace keysim {

namespace {

// One deleter serves these OpenSSL types by overload. BIGNUMs are cleared as well as freed,
// because one of them holds a private scalar.
struct Free {
    void operator()(BIGNUM* b) const { BN_clear_free(b); }
    void operator()(EC_GROUP* g) const { EC_GROUP_free(g); }
    void operator()(EC_POINT* p) const { EC_POINT_free(p); }
    void operator()(OSSL_PARAM_BLD* b) const { OSSL_PARAM_BLD_free(b); }
    void operator()(OSSL_PARAM* p) const { OSSL_PARAM_free(p); }
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
    void operator()(ECDSA_SIG* s) const { ECDSA_SIG_free(s); }
};
template <typename T>
using Own = std::unique_ptr<T, Free>;

const unsigned char kUserId[] = "1234567812345678";

// r || s to DER; a signature that is already DER is taken as it is.
bool toDer(const std::vector<uint8_t>& sig, std::vector<uint8_t>& der) {
    // Length alone decides the form: 64 bytes are read as r || s, and other input must parse as
    // DER with no bytes left over.
    if (sig.size() != 64) {
        const unsigned char* p = sig.data();
        Own<ECDSA_SIG> s(d2i_ECDSA_SIG(nullptr, &p, long(sig.size())));
        if (!s || p != sig.data() + sig.size()) return false;
        der = sig;
        return true;
    }
    Own<ECDSA_SIG> s(ECDSA_SIG_new());
    BIGNUM* r = BN_bin2bn(sig.data(), 32, nullptr);
    BIGNUM* t = BN_bin2bn(sig.data() + 32, 32, nullptr);
    // On success set0 hands r and t over to the signature, so they are freed here only on failure.
    if (!s || !r || !t || ECDSA_SIG_set0(s.get(), r, t) != 1) {
        BN_free(r);
        BN_free(t);
        return false;
    }
    unsigned char* out = nullptr;
    const int n = i2d_ECDSA_SIG(s.get(), &out);
    if (n <= 0) return false;
    der.assign(out, out + n);
    OPENSSL_free(out);
    return true;
}

}  // namespace

namespace hostauth {

crypto::Pkey publicKey(unsigned n) {
    if (n >= kPairs) return nullptr;
    std::vector<uint8_t> priv = ulvex::settings::getBytes("TOKEN_HOSTAUTH_SM2_KEY_" + std::to_string(n));
    Own<BIGNUM> d(BN_bin2bn(priv.data(), int(priv.size()), nullptr));
    OPENSSL_cleanse(priv.data(), priv.size());
    Own<EC_GROUP> group(EC_GROUP_new_by_curve_name(NID_sm2));
    // A private scalar lies between 1 and the group order minus 1; zero would give the point at
    // infinity.
    if (!d || !group || BN_is_zero(d.get()) || BN_cmp(d.get(), EC_GROUP_get0_order(group.get())) >= 0) return nullptr;
    Own<EC_POINT> q(EC_POINT_new(group.get()));
    unsigned char point[65];
    // Multiplies the generator by d and writes the point as 04, X and Y: 1 + 32 + 32 = 65 bytes.
    if (!q || EC_POINT_mul(group.get(), q.get(), d.get(), nullptr, nullptr, nullptr) != 1 ||
        EC_POINT_point2oct(group.get(), q.get(), POINT_CONVERSION_UNCOMPRESSED, point, sizeof point, nullptr) != 65)
        return nullptr;
    Own<OSSL_PARAM_BLD> bld(OSSL_PARAM_BLD_new());
    if (!bld || OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0) != 1 ||
        OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point) != 1)
        return nullptr;
    Own<OSSL_PARAM> params(OSSL_PARAM_BLD_to_param(bld.get()));
    Own<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_name(crypto::context(), "SM2", nullptr));
    EVP_PKEY* key = nullptr;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) != 1)
        return nullptr;
    return crypto::Pkey(key);
}

bool verify(unsigned n, const std::vector<uint8_t>& message, const std::vector<uint8_t>& sig) {
    crypto::Pkey key = publicKey(n);
    std::vector<uint8_t> der;
    if (!key || !toDer(sig, der)) return false;
    Own<EVP_MD_CTX> md(EVP_MD_CTX_new());
    Own<EVP_PKEY_CTX> pctx(EVP_PKEY_CTX_new_from_pkey(crypto::context(), key.get(), nullptr));
    // The id must be set before any data is hashed, since Z precedes the message. The length 16
    // leaves out the string's terminating zero.
    if (!md || !pctx || EVP_PKEY_CTX_set1_id(pctx.get(), kUserId, 16) != 1) return false;
    // md only borrows pctx, which Own still frees, so pctx must last until the verification ends.
    EVP_MD_CTX_set_pkey_ctx(md.get(), pctx.get());
    if (EVP_DigestVerifyInit_ex(md.get(), nullptr, "SM3", crypto::context(), nullptr, key.get(), nullptr) != 1)
        return false;
    // A mismatch gives 0 and an error can give a negative value, so only 1 counts as verified.
    return EVP_DigestVerify(md.get(), der.data(), der.size(), message.data(), message.size()) == 1;
}

}  // namespace hostauth

// Signs e as it stands, without adding Z or hashing again, so Z must already be part of what e was
// computed over.
bool sm2SignDigest(EVP_PKEY* key, const std::vector<uint8_t>& e, std::vector<uint8_t>& rs) {
    if (e.size() != 32) return false;
    Own<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new_from_pkey(crypto::context(), key, nullptr));
    size_t len = 0;
    // This first sign call only asks for the largest DER size; the second sets len to the actual
    // one, which the parser needs.
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 || EVP_PKEY_sign(ctx.get(), nullptr, &len, e.data(), e.size()) != 1)
        return false;
    std::vector<uint8_t> der(len);
    if (EVP_PKEY_sign(ctx.get(), der.data(), &len, e.data(), e.size()) != 1) return false;
    const unsigned char* p = der.data();
    Own<ECDSA_SIG> sig(d2i_ECDSA_SIG(nullptr, &p, long(len)));
    if (!sig) return false;
    rs.assign(64, 0);
    // Each number is left-padded to 32 bytes: a 31-byte r gets one leading zero, which keeps s at
    // offset 32.
    return BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), rs.data(), 32) == 32 &&
           BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), rs.data() + 32, 32) == 32;
}

}  // namespace keysim
