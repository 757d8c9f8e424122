// SM4 block cipher (128-bit key and block, 32 rounds): single-block, ECB and CBC entry points and the
// two cipher records through which OpenSSL's EVP interface runs it.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <openssl/evp.h>

#include "SmApi.h"

#define SM4_BLOCK_SIZE 16
#define SM4_KEY_SCHEDULE_WORDS 36  // words 0-3: the key; words 4-35: round keys rk0..rk31

extern "C" {

// 0 on success, -1 for a null key or schedule, -2 for a key size other than 128 bits.
SM_API int SM4_set_key(const unsigned char* key, int bits, uint32_t schedule[SM4_KEY_SCHEDULE_WORDS]);
// One block; in and out may be the same.
SM_API void SM4_encrypt(const unsigned char in[16], unsigned char out[16],
                        const uint32_t schedule[SM4_KEY_SCHEDULE_WORDS]);
SM_API void SM4_decrypt(const unsigned char in[16], unsigned char out[16],
                        const uint32_t schedule[SM4_KEY_SCHEDULE_WORDS]);
// One block; enc = 1 encrypts, any other value decrypts.
SM_API void SM4_ecb_encrypt(const unsigned char* in, unsigned char* out,
                            const uint32_t schedule[SM4_KEY_SCHEDULE_WORDS], int enc);
// CBC over length bytes; iv is left holding the last ciphertext block so that calls chain. When
// encrypting, a trailing partial block is padded with the chaining value and written whole, so out
// needs length rounded up to 16. When decrypting, a trailing partial block is neither read nor written.
SM_API void SM4_cbc_encrypt(const unsigned char* in, unsigned char* out, size_t length,
                            const uint32_t schedule[SM4_KEY_SCHEDULE_WORDS], unsigned char iv[16], int enc);
// The round function's substitution: the S-box on each byte, then the linear transform L.
SM_API uint32_t T1(uint32_t x);

// Functions of the cipher records.
SM_API int sm4_init_key(EVP_CIPHER_CTX* ctx, const unsigned char* key, const unsigned char* iv, int enc);
SM_API int sm4_ecb_cipher(EVP_CIPHER_CTX* ctx, unsigned char* out, const unsigned char* in, size_t length);
SM_API int sm4_cbc_cipher(EVP_CIPHER_CTX* ctx, unsigned char* out, const unsigned char* in, size_t length);
// Adds both records to OpenSSL's cipher table under their names, ECB first; see Sm4Records.cpp for
// names that OpenSSL already holds.
SM_API int OpenSSL_add_sm4_cipher(void);

}  // extern "C"

namespace ulvex {
namespace sm {
// The records. libcrypto exports functions of the same names for its own SM4, so these live in a
// namespace and never take their place.
SM_API const EVP_CIPHER* EVP_sm4_ecb();
SM_API const EVP_CIPHER* EVP_sm4_cbc();
}  // namespace sm
}  // namespace ulvex
