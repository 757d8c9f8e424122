// HMAC over SM3 (RFC 2104, 64-byte block).
#include <openssl/crypto.h>
#include <string.h>

#include "Sm3.h"

extern "C" {

// Computes a keyed SM3 digest in two passes: the key xored with ipad goes in before the message,
// then the key xored with opad before the inner digest. Keys longer than one block are hashed
// first. Both pads stay in the context between SM3_HMAC_Init and SM3_HMAC_Finish, so every message
// needs its own Init.
void SM3_HMAC_Init(sm3_context* ctx, const unsigned char* key, int keyLength) {
    unsigned char digest[SM3_DIGEST_LENGTH];
    if (keyLength > SM3_BLOCK_SIZE) {
        SM3(key, keyLength, digest);
        key = digest;
        keyLength = SM3_DIGEST_LENGTH;
    }
    memset(ctx->ipad, 0x36, sizeof ctx->ipad);
    memset(ctx->opad, 0x5C, sizeof ctx->opad);
    for (int i = 0; i < keyLength; ++i) {
        ctx->ipad[i] ^= key[i];
        ctx->opad[i] ^= key[i];
    }
    SM3_Init(ctx);
    SM3_Update(ctx, ctx->ipad, SM3_BLOCK_SIZE);
    OPENSSL_cleanse(digest, sizeof digest);
}

void SM3_HMAC_Update(sm3_context* ctx, const unsigned char* input, int length) {
    SM3_Update(ctx, input, length);
}

void SM3_HMAC_Finish(sm3_context* ctx, unsigned char mac[SM3_DIGEST_LENGTH]) {
    unsigned char inner[SM3_DIGEST_LENGTH];
    SM3_Final(ctx, inner);
    // Restarts the hash for the outer pass; SM3_Init resets only the state and the counters, so
    // opad is still there.
    SM3_Init(ctx);
    SM3_Update(ctx, ctx->opad, SM3_BLOCK_SIZE);
    SM3_Update(ctx, inner, SM3_DIGEST_LENGTH);
    SM3_Final(ctx, mac);
    OPENSSL_cleanse(inner, sizeof inner);
}

void SM3_HMAC(const unsigned char* key, int keyLength, const unsigned char* input, int length,
              unsigned char mac[SM3_DIGEST_LENGTH]) {
    sm3_context ctx;
    SM3_HMAC_Init(&ctx, key, keyLength);
    SM3_HMAC_Update(&ctx, input, length);
    SM3_HMAC_Finish(&ctx, mac);
    // The pads reveal the key, so the whole context is wiped.
    OPENSSL_cleanse(&ctx, sizeof ctx);
}

}  // extern "C"
