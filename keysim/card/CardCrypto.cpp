#include "CardCrypto.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <stdexcept>

namespace keysim {
namespace crypto {

namespace {

struct CtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
    void operator()(EVP_CIPHER* c) const { EVP_CIPHER_free(c); }
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
    void operator()(BIGNUM* b) const { BN_free(b); }
};

Bytes bignumParam(EVP_PKEY* key, const char* name) {
    BIGNUM* raw = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &raw) != 1) throw std::runtime_error("RSA key without its parameters");
    std::unique_ptr<BIGNUM, CtxFree> bn(raw);
    Bytes out(size_t(BN_num_bytes(bn.get())));
    BN_bn2bin(bn.get(), out.data());
    return out;
}

}  // namespace

OSSL_LIB_CTX* context() {
    static OSSL_LIB_CTX* ctx = [] {
        OSSL_LIB_CTX* c = OSSL_LIB_CTX_new();
        if (!c || !OSSL_PROVIDER_load(c, "default") || !OSSL_PROVIDER_load(c, "legacy"))
            throw std::runtime_error("the card cannot load OpenSSL's default and legacy providers");
        return c;
    }();
    return ctx;
}

Bytes randomBytes(size_t n) {
    Bytes out(n);
    if (n && RAND_bytes_ex(context(), out.data(), n, 0) != 1) throw std::runtime_error("no random bytes");
    return out;
}

bool ecb(const char* cipherName, const Bytes& key, const Bytes& in, bool encrypt, bool padding, Bytes& out) {
    std::unique_ptr<EVP_CIPHER, CtxFree> cipher(EVP_CIPHER_fetch(context(), cipherName, nullptr));
    std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
    if (!cipher || !ctx) return false;
    if (size_t(EVP_CIPHER_get_key_length(cipher.get())) != key.size()) return false;
    if (EVP_CipherInit_ex2(ctx.get(), cipher.get(), key.data(), nullptr, encrypt ? 1 : 0, nullptr) != 1) return false;
    EVP_CIPHER_CTX_set_padding(ctx.get(), padding ? 1 : 0);
    out.assign(in.size() + size_t(EVP_CIPHER_get_block_size(cipher.get())), 0);
    int n1 = 0, n2 = 0;
    if (EVP_CipherUpdate(ctx.get(), out.data(), &n1, in.data(), int(in.size())) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), out.data() + n1, &n2) != 1) {
        OPENSSL_cleanse(out.data(), out.size());
        out.clear();
        return false;
    }
    out.resize(size_t(n1 + n2));
    return true;
}

Pkey generateRsa(unsigned bits) {
    std::unique_ptr<EVP_PKEY_CTX, CtxFree> ctx(EVP_PKEY_CTX_new_from_name(context(), "RSA", nullptr));
    EVP_PKEY* key = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), int(bits)) != 1 ||
        EVP_PKEY_generate(ctx.get(), &key) != 1)
        throw std::runtime_error("the card cannot make an RSA key");
    return Pkey(key);
}

Bytes privateKeyDer(EVP_PKEY* key) {
    unsigned char* der = nullptr;
    int n = i2d_PrivateKey(key, &der);
    if (n <= 0) throw std::runtime_error("the card cannot encode its key");
    Bytes out(der, der + n);
    OPENSSL_clear_free(der, size_t(n));
    return out;
}

Pkey privateKeyFromDer(const Bytes& der) {
    const unsigned char* p = der.data();
    return Pkey(d2i_AutoPrivateKey_ex(nullptr, &p, long(der.size()), context(), nullptr));
}

Bytes rsaModulus(EVP_PKEY* key) {
    Bytes n = bignumParam(key, OSSL_PKEY_PARAM_RSA_N);
    const size_t len = size_t(EVP_PKEY_get_size(key));
    if (n.size() < len) n.insert(n.begin(), len - n.size(), 0);
    return n;
}

Bytes rsaExponent(EVP_PKEY* key) { return bignumParam(key, OSSL_PKEY_PARAM_RSA_E); }

bool rsaDecryptPkcs1(EVP_PKEY* key, const Bytes& in, Bytes& out) {
    std::unique_ptr<EVP_PKEY_CTX, CtxFree> ctx(EVP_PKEY_CTX_new_from_pkey(context(), key, nullptr));
    if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1)
        return false;
    size_t len = 0;
    if (EVP_PKEY_decrypt(ctx.get(), nullptr, &len, in.data(), in.size()) != 1) return false;
    out.assign(len, 0);
    if (EVP_PKEY_decrypt(ctx.get(), out.data(), &len, in.data(), in.size()) != 1) {
        OPENSSL_cleanse(out.data(), out.size());
        out.clear();
        return false;
    }
    out.resize(len);
    return true;
}

}  // namespace crypto
}  // namespace keysim
