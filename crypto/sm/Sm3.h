// SM3 digest (256-bit, 64-byte blocks) and HMAC-SM3, as a flat C interface.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "SmApi.h"

#define SM3_DIGEST_LENGTH 32
#define SM3_BLOCK_SIZE 64

// The caller owns the context. The pads are used by the HMAC functions only.
typedef struct sm3_context {
    uint32_t state[8];
    uint32_t total;  // low 32 bits of the byte count
    uint32_t count;  // high 32 bits of the byte count
    unsigned char block[SM3_BLOCK_SIZE];
    unsigned char ipad[SM3_BLOCK_SIZE];
    unsigned char opad[SM3_BLOCK_SIZE];
} sm3_context;

#ifdef __cplusplus
extern "C" {
#endif

SM_API void SM3_Init(sm3_context* ctx);
// Does nothing for length < 1.
SM_API void SM3_Update(sm3_context* ctx, const unsigned char* input, int length);
SM_API void SM3_Final(sm3_context* ctx, unsigned char digest[SM3_DIGEST_LENGTH]);
SM_API void SM3(const unsigned char* input, int length, unsigned char digest[SM3_DIGEST_LENGTH]);
// Reads no file: always returns 0.
SM_API int SM3_File(const char* path, unsigned char digest[SM3_DIGEST_LENGTH]);

// A key longer than 64 bytes is replaced by its SM3 digest.
SM_API void SM3_HMAC_Init(sm3_context* ctx, const unsigned char* key, int keyLength);
SM_API void SM3_HMAC_Update(sm3_context* ctx, const unsigned char* input, int length);
SM_API void SM3_HMAC_Finish(sm3_context* ctx, unsigned char mac[SM3_DIGEST_LENGTH]);
SM_API void SM3_HMAC(const unsigned char* key, int keyLength, const unsigned char* input, int length,
                     unsigned char mac[SM3_DIGEST_LENGTH]);

#ifdef __cplusplus
}
#endif
