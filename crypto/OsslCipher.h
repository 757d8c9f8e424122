// Cipher contexts over OpenSSL, the AES-128 path with its own block buffering, in-place
// encryption and decryption, password-to-key derivation and random bytes.
#pragma once
#include <openssl/evp.h>

#include "CryptoApi.h"
#include "OsslTypes.h"

// The OpenSSL cipher of a selector, or null (22 and 23 included).
ULVEX_CRYPTO_API const EVP_CIPHER* X_EVP_enc(OSSL_KEYTYPE type);

extern "C" {

// Allocate a cipher context for the selector, key and iv with padding on (non-zero) or off.
// OpenSSL's init result; *out is null (nothing allocated) when it fails or out is null.
ULVEX_CRYPTO_API int Ossl_EncryptInitEx(EVP_CIPHER_CTX** out, int keyType, const unsigned char* key,
                                        const unsigned char* iv, int padding);
ULVEX_CRYPTO_API int Ossl_DecryptInitEx(EVP_CIPHER_CTX** out, int keyType, const unsigned char* key,
                                        const unsigned char* iv, int padding);
// The Ex functions with padding off.
ULVEX_CRYPTO_API int Ossl_EncryptInit(EVP_CIPHER_CTX** out, int keyType, const unsigned char* key,
                                      const unsigned char* iv);
ULVEX_CRYPTO_API int Ossl_DecryptInit(EVP_CIPHER_CTX** out, int keyType, const unsigned char* key,
                                      const unsigned char* iv);
ULVEX_CRYPTO_API int Ossl_EncryptUpdate(EVP_CIPHER_CTX* ctx, unsigned char* out, int* outLength,
                                        const unsigned char* in, int inLength);
ULVEX_CRYPTO_API int Ossl_DecryptUpdate(EVP_CIPHER_CTX* ctx, unsigned char* out, int* outLength,
                                        const unsigned char* in, int inLength);
// OpenSSL's final when out and outLength are given (else 1); frees the context.
ULVEX_CRYPTO_API int Ossl_EncryptFinal(EVP_CIPHER_CTX* ctx, unsigned char* out, int* outLength);
// OpenSSL's final only when out and outLength are given and *outLength is not 0 (else 1);
// frees the context.
ULVEX_CRYPTO_API int Ossl_DecryptFinal(EVP_CIPHER_CTX* ctx, unsigned char* out, int* outLength);
// Key length and RC2 effective bits, then the key set-up with key (the IV is kept). Returns 1.
ULVEX_CRYPTO_API int Ossl_RC2_SetKey(EVP_CIPHER_CTX* ctx, int keyLength, const unsigned char* key,
                                     int effectiveBits);
ULVEX_CRYPTO_API int Ossl_Cipher_SetPadding(EVP_CIPHER_CTX* ctx, int padding);
// OpenSSL's password-to-key derivation (MD5, no salt, one round); returns the key length.
ULVEX_CRYPTO_API int Ossl_BytesToKey(int keyType, const unsigned char* data, int length, unsigned char* key,
                                     unsigned char* iv);
// Seeds the pool with seed when given, fills out when given. RAND_bytes' result, or 1.
ULVEX_CRYPTO_API int Ossl_GetBytes(const unsigned char* seed, int seedLength, unsigned char* out, int length);

// In-place encryption of buffer (room for the length rounded up plus one block). The low 16
// bits of type are the OSSL_KEYTYPE (22 and 23 with a 16-byte key), ALG_NO_PADDING switches
// PKCS #7 padding off; the IV is zero. Returns the new length or -1.
ULVEX_CRYPTO_API int ALG_Encrypt(unsigned char* buffer, int length, const unsigned char* key, int type);
ULVEX_CRYPTO_API int ALG_Decrypt(unsigned char* buffer, int length, const unsigned char* key, int type);

}  // extern "C"

// AES-128 (key type 22 CBC or 23 ECB) with its own block buffering; padding is on. The context
// is freed by the Final function.
ULVEX_CRYPTO_API int Ossl_CipherInit_AES(void** out, int keyType, const unsigned char* key, int keyBytes,
                                         const unsigned char* iv, int ivBytes, int encrypt);
// Padding on (non-zero) or off for an AES context; stands in for OpenSSL's padding setter,
// which cannot reach this context. Returns 1.
ULVEX_CRYPTO_API int Ossl_CipherSetPadding_AES(void* ctx, int padding);
ULVEX_CRYPTO_API int Ossl_CipherUpdate_AES(void* ctx, unsigned char* out, int* outLength, const unsigned char* in,
                                           int length);
// 1, or 0 when pending bytes cannot be finished (no padding) or the padding is not valid.
ULVEX_CRYPTO_API int Ossl_CipherFinal_AES(void* ctx, unsigned char* out, int* outLength);
