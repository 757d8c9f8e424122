/*
 * Runs DES, triple DES, RC2 and RC4 through OpenSSL's EVP interface, and also derives keys from
 * data and produces random bytes. An init call picks the cipher by number and hands out a context,
 * the update calls feed it, and a final call finishes it. The context belongs to the caller until
 * the final call, which frees it even when it fails. RC2 key settings and padding changes go
 * between init and the first update.
 */
#include "OsslCipher.h"

#include <openssl/rand.h>

#include <cstring>
#include <vector>

#include "OsslInit.h"

const EVP_CIPHER* X_EVP_enc(OSSL_KEYTYPE type) {
    // Runs before each lookup because in OpenSSL 3 single DES, RC2 and RC4 come from the legacy
    // provider.
    ulvex_crypto::EnsureProviders();
    switch (type) {
        case OSSL_DES_CBC: return EVP_des_cbc();
        case OSSL_DES_ECB: return EVP_des_ecb();
        case OSSL_DES_OFB: return EVP_des_ofb();
        case OSSL_DES_CFB64: return EVP_des_cfb64();
        case OSSL_DES2_CBC: return EVP_des_ede_cbc();
        // EVP_des_ede and, further down, EVP_des_ede3 are the ECB forms despite having no mode in
        // their names.
        case OSSL_DES2_ECB: return EVP_des_ede();
        case OSSL_DES2_OFB: return EVP_des_ede_ofb();
        case OSSL_DES2_CFB64: return EVP_des_ede_cfb64();
        case OSSL_DES3_CBC: return EVP_des_ede3_cbc();
        case OSSL_DES3_ECB: return EVP_des_ede3();
        case OSSL_DES3_OFB: return EVP_des_ede3_ofb();
        case OSSL_DES3_CFB64: return EVP_des_ede3_cfb64();
        case OSSL_RC2_CBC: return EVP_rc2_cbc();
        case OSSL_RC2_ECB: return EVP_rc2_ecb();
        case OSSL_RC2_OFB: return EVP_rc2_ofb();
        case OSSL_RC2_CFB64: return EVP_rc2_cfb64();
        case OSSL_RC4: return EVP_rc4();
        default: return nullptr;
    }
}

namespace {

int InitEx(EVP_CIPHER_CTX** out, int keyType, const unsigned char* key, const unsigned char* iv, int padding,
           int enc) {
    if (!out) return 0;
    *out = nullptr;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (!ctx) return 0;
    // An unknown key type arrives as a null cipher, which OpenSSL refuses on a new context, so it
    // needs no test of its own. A null key is accepted and leaves the key to be set later.
    int r = EVP_CipherInit_ex(ctx, X_EVP_enc(static_cast<OSSL_KEYTYPE>(keyType)), nullptr, key, iv, enc);
    if (r != 1) {
        // Nothing is handed out, so a caller that stops here leaks nothing (Final of null is safe).
        EVP_CIPHER_CTX_free(ctx);
        return r;
    }
    // EVP contexts pad by default, so turning padding off has to be explicit.
    EVP_CIPHER_CTX_set_padding(ctx, padding ? 1 : 0);
    *out = ctx;
    return r;
}

}  // namespace

extern "C" {

int Ossl_EncryptInitEx(EVP_CIPHER_CTX** out, int keyType, const unsigned char* key, const unsigned char* iv,
                       int padding) {
    return InitEx(out, keyType, key, iv, padding, 1);
}

int Ossl_DecryptInitEx(EVP_CIPHER_CTX** out, int keyType, const unsigned char* key, const unsigned char* iv,
                       int padding) {
    return InitEx(out, keyType, key, iv, padding, 0);
}

// Works without padding, so in ECB and CBC the total input must be a multiple of the block size or
// the final call fails.
int Ossl_EncryptInit(EVP_CIPHER_CTX** out, int keyType, const unsigned char* key, const unsigned char* iv) {
    return InitEx(out, keyType, key, iv, 0, 1);
}

int Ossl_DecryptInit(EVP_CIPHER_CTX** out, int keyType, const unsigned char* key, const unsigned char* iv) {
    return InitEx(out, keyType, key, iv, 0, 0);
}

int Ossl_EncryptUpdate(EVP_CIPHER_CTX* ctx, unsigned char* out, int* outLength, const unsigned char* in,
                       int inLength) {
    if (!ctx) return 0;
    return EVP_EncryptUpdate(ctx, out, outLength, in, inLength);
}

int Ossl_DecryptUpdate(EVP_CIPHER_CTX* ctx, unsigned char* out, int* outLength, const unsigned char* in,
                       int inLength) {
    if (!ctx) return 0;
    return EVP_DecryptUpdate(ctx, out, outLength, in, inLength);
}

int Ossl_EncryptFinal(EVP_CIPHER_CTX* ctx, unsigned char* out, int* outLength) {
    if (!ctx) return 0;
    int r = 1;
    // A null out or outLength skips the last step and returns 1, which lets a caller simply
    // discard the context.
    if (out && outLength) r = EVP_EncryptFinal_ex(ctx, out, outLength);
    EVP_CIPHER_CTX_free(ctx);
    return r;
}

int Ossl_DecryptFinal(EVP_CIPHER_CTX* ctx, unsigned char* out, int* outLength) {
    if (!ctx) return 0;
    int r = 1;
    // *outLength is also an input here: with 0 on entry the last block is neither checked nor
    // written, the context is just freed and the result is 1.
    if (out && outLength && *outLength != 0) r = EVP_DecryptFinal_ex(ctx, out, outLength);
    EVP_CIPHER_CTX_free(ctx);
    return r;
}

int Ossl_RC2_SetKey(EVP_CIPHER_CTX* ctx, int keyLength, const unsigned char* key, int effectiveBits) {
    if (!ctx) return 0;
    // The order matters: the key length says how many bytes of key are read, and the effective
    // bits shape the schedule, so both come before the key.
    EVP_CIPHER_CTX_set_key_length(ctx, keyLength);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_SET_RC2_KEY_BITS, effectiveBits, nullptr);
    // The null cipher and the -1 keep the cipher and direction chosen at init; only the key is
    // replaced.
    EVP_CipherInit_ex(ctx, nullptr, nullptr, key, nullptr, -1);
    return 1;
}

int Ossl_Cipher_SetPadding(EVP_CIPHER_CTX* ctx, int padding) {
    if (ctx) EVP_CIPHER_CTX_set_padding(ctx, padding);
    return 1;
}

int Ossl_BytesToKey(int keyType, const unsigned char* data, int length, unsigned char* key, unsigned char* iv) {
    const EVP_CIPHER* cipher = X_EVP_enc(static_cast<OSSL_KEYTYPE>(keyType));
    if (!cipher) return 0;
    // Uses MD5 with no salt and one round, so equal data gives equal keys. Returns the key length
    // in bytes: OSSL_DES3_CBC returns 24, and fills 24 bytes of key and 8 of iv.
    return EVP_BytesToKey(cipher, EVP_md5(), nullptr, data, length, 1, key, iv);
}

int Ossl_GetBytes(const unsigned char* seed, int seedLength, unsigned char* out, int length) {
    // The seed is added to OpenSSL's random state and does not replace it, so the same seed does
    // not repeat the output. With a null out, seeding is the whole effect.
    if (seed && seedLength > 0) RAND_seed(seed, seedLength);
    if (out) return RAND_bytes(out, length);
    return 1;
}

}  // extern "C"
