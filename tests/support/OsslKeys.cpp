/*
 * Builds OpenSSL public keys from raw numbers and checks SM2 signatures with them. The RSA and SM2
 * builders each supply a callback that pushes their parameters, and one shared template turns
 * these into a key, so failures at any stage come out as a null key.
 */
#include "OsslKeys.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/param_build.h>

#include <cstring>

namespace ulvex {
namespace test {

namespace {
// A public key of the named type from the parameters that build adds.
template <class Build>
EVP_PKEY* publicKey(const char* type, Build&& build) {
    // The key stays null unless every stage succeeds; the free calls below accept null, so one
    // clean-up path serves success and failure.
    OSSL_PARAM_BLD* b = OSSL_PARAM_BLD_new();
    EVP_PKEY* key = nullptr;
    if (b && build(b)) {
        OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(b);
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr);
        if (params && ctx && EVP_PKEY_fromdata_init(ctx) == 1) EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params);
        EVP_PKEY_CTX_free(ctx);
        OSSL_PARAM_free(params);
    }
    OSSL_PARAM_BLD_free(b);
    return key;
}

EVP_PKEY* rsa(const unsigned char* n, size_t nLength, const unsigned char* e, size_t eLength) {
    BIGNUM* bn = BN_bin2bn(n, static_cast<int>(nLength), nullptr);
    BIGNUM* be = BN_bin2bn(e, static_cast<int>(eLength), nullptr);
    EVP_PKEY* key = publicKey("RSA", [&](OSSL_PARAM_BLD* b) {
        return bn && be && OSSL_PARAM_BLD_push_BN(b, OSSL_PKEY_PARAM_RSA_N, bn) &&
               OSSL_PARAM_BLD_push_BN(b, OSSL_PKEY_PARAM_RSA_E, be);
    });
    // The builder holds only pointers to these numbers until it is converted to parameters, so
    // they are freed after publicKey returns, not inside the callback.
    BN_free(bn);
    BN_free(be);
    return key;
}
}  // namespace

EVP_PKEY* rsaFromParts(const std::vector<uint8_t>& modulus, const std::vector<uint8_t>& exponent) {
    return rsa(modulus.data(), modulus.size(), exponent.data(), exponent.size());
}

EVP_PKEY* RsaFromExport(const unsigned char* blob) {
    uint32_t nLength, eLength;
    std::memcpy(&nLength, blob + 4, 4);
    std::memcpy(&eLength, blob + 8, 4);
    // With both lengths capped at 256, the modulus read ends by offset 512, where the exponent
    // starts, and the exponent read ends by 768.
    if (nLength > 256 || eLength > 256) return nullptr;
    return rsa(blob + 256, nLength, blob + 512, eLength);
}

EVP_PKEY* Sm2FromPoint(const std::vector<uint8_t>& xy) {
    if (xy.size() != 64) return nullptr;
    unsigned char point[65] = {0x04};
    std::memcpy(point + 1, xy.data(), 64);
    return publicKey("SM2", [&](OSSL_PARAM_BLD* b) {
        return OSSL_PARAM_BLD_push_utf8_string(b, OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0) &&
               OSSL_PARAM_BLD_push_octet_string(b, OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point);
    });
}

bool sm2Verifies(EVP_PKEY* key, const std::vector<uint8_t>& signature, const void* data, size_t length) {
    std::vector<uint8_t> der = signature;
    if (signature.size() == 64) {
        ECDSA_SIG* rs = ECDSA_SIG_new();
        // The signature object takes ownership of both numbers, so only ECDSA_SIG_free releases
        // them.
        ECDSA_SIG_set0(rs, BN_bin2bn(signature.data(), 32, nullptr), BN_bin2bn(signature.data() + 32, 32, nullptr));
        unsigned char* out = nullptr;
        const int n = i2d_ECDSA_SIG(rs, &out);
        // A failed encoding leaves an empty signature, which then does not verify.
        der.assign(out, out + (n > 0 ? n : 0));
        OPENSSL_free(out);
        ECDSA_SIG_free(rs);
    }
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new(key, nullptr);
    // The identity is hashed ahead of the data, so it has to be set before EVP_DigestVerifyInit;
    // 16 is its length in bytes.
    bool ok = md && pctx && EVP_PKEY_CTX_set1_id(pctx, "1234567812345678", 16) == 1;
    if (ok) {
        EVP_MD_CTX_set_pkey_ctx(md, pctx);
        ok = EVP_DigestVerifyInit(md, nullptr, EVP_sm3(), nullptr, key) == 1 &&
             EVP_DigestVerify(md, der.data(), der.size(), static_cast<const unsigned char*>(data), length) == 1;
    }
    // A context attached with EVP_MD_CTX_set_pkey_ctx stays the caller's, hence the separate free.
    EVP_MD_CTX_free(md);
    EVP_PKEY_CTX_free(pctx);
    return ok;
}

}  // namespace test
}  // namespace ulvex
