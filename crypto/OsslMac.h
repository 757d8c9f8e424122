// The 4-byte CBC MAC over SM4 or AES-256, its companions and SM4 decryption (0 success, 1 failure).
#pragma once
#include <openssl/evp.h>

#include "CryptoApi.h"

// MAC of data: 0x80 and zeros to a multiple of 16, CBC with a zero IV, the first 4 bytes of the
// last block into out[0..3] (out needs room for length + 16). Types 25 (AES-256) and 26 (SM4).
ULVEX_CRYPTO_API int QELB_Mac(const unsigned char* key, const unsigned char* data, unsigned length,
                              unsigned char* out, unsigned* outLength, int type);
// Appends 0x80 and zeros up to the next multiple of 16. Returns 0.
ULVEX_CRYPTO_API int MAC_padding(unsigned char* buffer, unsigned* length);
// out = a xor b over 16 bytes.
ULVEX_CRYPTO_API void Mac_Xor(const unsigned char* a, const unsigned char* b, unsigned char* out);
// Encryption with a zero IV and padding off.
ULVEX_CRYPTO_API int Mac_Encrypt(const unsigned char* key, const unsigned char* data, unsigned length,
                                 unsigned char* out, unsigned* outLength, const EVP_CIPHER* cipher);
// SM4-CBC (26) or SM4-ECB (27) decryption with a zero IV; padding removed when padding is true.
ULVEX_CRYPTO_API int Decrypt_SM4(const unsigned char* key, const unsigned char* data, unsigned length,
                                 unsigned char* out, unsigned* outLength, unsigned type, bool padding);
