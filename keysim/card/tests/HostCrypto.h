// The host's side of the card's proofs, on OpenSSL's EVP interface only (never the card's code),
// so that a test checks the card against an independent computation.
#pragma once
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <string>

#include "Card.h"
#include "CardTestUtil.h"

namespace keysim {
namespace test {

inline OSSL_LIB_CTX* hostContext() {
    static OSSL_LIB_CTX* ctx = [] {
        OSSL_LIB_CTX* c = OSSL_LIB_CTX_new();
        OSSL_PROVIDER_load(c, "default");
        OSSL_PROVIDER_load(c, "legacy");
        return c;
    }();
    return ctx;
}

// One pass of a cipher; an empty iv means ECB-style (no IV). Empty result when OpenSSL refuses.
inline Bytes cipher(const char* name, const Bytes& key, const Bytes& in, bool encrypt, bool padding,
                    const Bytes& iv = {}) {
    EVP_CIPHER* c = EVP_CIPHER_fetch(hostContext(), name, nullptr);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EXPECT_EQ(EVP_CipherInit_ex2(ctx, c, key.data(), iv.empty() ? nullptr : iv.data(), encrypt, nullptr), 1);
    EVP_CIPHER_CTX_set_padding(ctx, padding);
    Bytes out(in.size() + 16);
    int n1 = 0, n2 = 0;
    const bool ok = EVP_CipherUpdate(ctx, out.data(), &n1, in.data(), int(in.size())) == 1 &&
                    EVP_CipherFinal_ex(ctx, out.data() + n1, &n2) == 1;
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(c);
    if (!ok) return {};
    out.resize(size_t(n1 + n2));
    return out;
}

inline Bytes ecb(const char* name, const Bytes& key, const Bytes& in, bool encrypt, bool padding) {
    return cipher(name, key, in, encrypt, padding);
}

inline Bytes des3(const Bytes& key16, const Bytes& in) { return ecb("DES-EDE-ECB", key16, in, true, false); }

inline Bytes md(const char* name, const Bytes& in) {
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned int len = 0;
    EVP_MD* m = EVP_MD_fetch(hostContext(), name, nullptr);
    EXPECT_EQ(EVP_Digest(in.data(), in.size(), out.data(), &len, m, nullptr), 1);
    EVP_MD_free(m);
    out.resize(len);
    return out;
}

inline Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

inline Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline Bytes first(const Bytes& b, size_t n) { return Bytes(b.begin(), b.begin() + long(n)); }

inline Bytes randomBytes(size_t n) {
    Bytes b(n);
    RAND_bytes(b.data(), int(n));
    return b;
}

inline EVP_PKEY* rsaPublicKey(const Bytes& modulus, const Bytes& exponent) {
    BIGNUM* n = BN_bin2bn(modulus.data(), int(modulus.size()), nullptr);
    BIGNUM* e = BN_bin2bn(exponent.data(), int(exponent.size()), nullptr);
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, n);
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, e);
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
    EVP_PKEY_CTX* fctx = EVP_PKEY_CTX_new_from_name(hostContext(), "RSA", nullptr);
    EVP_PKEY* key = nullptr;
    EVP_PKEY_fromdata_init(fctx);
    EVP_PKEY_fromdata(fctx, &key, EVP_PKEY_PUBLIC_KEY, params);
    EVP_PKEY_CTX_free(fctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);
    BN_free(n);
    BN_free(e);
    return key;
}

// RSA public-key encryption with PKCS #1 v1.5 padding under the key's modulus and exponent.
inline Bytes rsaWrap(const Bytes& modulus, const Bytes& exponent, const Bytes& plain) {
    EVP_PKEY* key = rsaPublicKey(modulus, exponent);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(hostContext(), key, nullptr);
    EVP_PKEY_encrypt_init(ctx);
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
    size_t len = 512;
    Bytes out(len);
    EXPECT_EQ(EVP_PKEY_encrypt(ctx, out.data(), &len, plain.data(), plain.size()), 1);
    out.resize(len);
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(key);
    return out;
}

// A command APDU: header, then Lc and data (extended when asked or above 255 bytes).
inline Bytes apdu(const std::string& header, const Bytes& data, bool extended = false) {
    Bytes a = fromHex(header);
    if (extended || data.size() > 255) a.insert(a.end(), {0x00, uint8_t(data.size() >> 8), uint8_t(data.size())});
    else a.push_back(uint8_t(data.size()));
    return cat(a, data);
}

// Bit 1, not bit 0: DES ignores the low (parity) bit of each key byte.
inline Bytes flipBit(Bytes b, size_t at = 0) {
    b[at] ^= 0x02;
    return b;
}

}  // namespace test
}  // namespace keysim
