// OpenSSL's own SM2 verification of a glyph-code signature, for tests.
#pragma once
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>

#include <vector>

// OpenSSL's own SM2 verification of r || s over SM3(Z || message) with the default identity.
inline bool OpenSslSm2Verify(const std::vector<unsigned char>& privateKey, const std::vector<unsigned char>& message, const unsigned char* rs) {
    EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_sm2);
    BIGNUM* d = BN_bin2bn(privateKey.data(), static_cast<int>(privateKey.size()), nullptr);
    EC_POINT* pub = EC_POINT_new(group);
    EC_POINT_mul(group, pub, d, nullptr, nullptr, nullptr);
    unsigned char point[65];
    EC_POINT_point2oct(group, pub, POINT_CONVERSION_UNCOMPRESSED, point, sizeof point, nullptr);
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0);
    OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point);
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
    EVP_PKEY_CTX* kctx = EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr);
    EVP_PKEY* pkey = nullptr;
    EVP_PKEY_fromdata_init(kctx);
    EVP_PKEY_fromdata(kctx, &pkey, EVP_PKEY_PUBLIC_KEY, params);
    ECDSA_SIG* sig = ECDSA_SIG_new();
    ECDSA_SIG_set0(sig, BN_bin2bn(rs, 32, nullptr), BN_bin2bn(rs + 32, 32, nullptr));
    unsigned char* der = nullptr;
    const int derLength = i2d_ECDSA_SIG(sig, &der);
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EVP_PKEY_CTX* vctx = EVP_PKEY_CTX_new(pkey, nullptr);
    EVP_PKEY_CTX_set1_id(vctx, "1234567812345678", 16);
    EVP_MD_CTX_set_pkey_ctx(md, vctx);
    const bool ok = pkey && EVP_DigestVerifyInit(md, nullptr, EVP_sm3(), nullptr, pkey) == 1 &&
                    EVP_DigestVerify(md, der, static_cast<size_t>(derLength), message.data(), message.size()) == 1;
    EVP_MD_CTX_free(md);
    EVP_PKEY_CTX_free(vctx);
    OPENSSL_free(der);
    ECDSA_SIG_free(sig);
    EVP_PKEY_free(pkey);
    EVP_PKEY_CTX_free(kctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);
    EC_POINT_free(pub);
    BN_free(d);
    EC_GROUP_free(group);
    return ok;
}

