// Digest contexts (one of them exposing the running chaining state), DigestInfo and one-shot digests.
#pragma once
#include <openssl/evp.h>

#include "CryptoApi.h"
#include "OsslTypes.h"

// A running digest handed out by Ossl_DigestInit and freed by Ossl_DigestFinal.
struct OSSL_DIGEST_CTX;

// The OpenSSL digest of a selector, or null.
ULVEX_CRYPTO_API const EVP_MD* X_EVP_md(OSSL_HASHTYPE type);

extern "C" {

// 1 with *out set; 0 (and *out null) when the type selects nothing.
ULVEX_CRYPTO_API int Ossl_DigestInit(OSSL_DIGEST_CTX** out, int hashType);
ULVEX_CRYPTO_API int Ossl_DigestUpdate(OSSL_DIGEST_CTX* ctx, const void* data, unsigned length);
// Finishes into digest/length when both are given; frees the context in every case.
// 1, or 0 when the digest could not be finished.
ULVEX_CRYPTO_API int Ossl_DigestFinal(OSSL_DIGEST_CTX* ctx, unsigned char* digest, int* length);
// Adds data, then writes the chaining state (not a finished digest): the state words in order,
// most significant byte first, 4-byte words below 48-byte digests and 8-byte words otherwise.
// *stateLength = the digest size, or 64 for SHA-384. Only whole blocks are in the state; the
// byte count is the caller's to keep.
ULVEX_CRYPTO_API int Ossl_DigestUpdateEx(OSSL_DIGEST_CTX* ctx, const void* data, unsigned length,
                                         unsigned char* state, int* stateLength);
// DER DigestInfo of a digest; 0 when the type selects nothing.
ULVEX_CRYPTO_API int Ossl_DigestEncode(int hashType, unsigned char* out, int* outLength, const unsigned char* digest,
                                       int digestLength);
// The digest inside a DER DigestInfo (at most 64 bytes are written); 0 when it does not decode.
ULVEX_CRYPTO_API int Ossl_DigestDecode(void* unused, unsigned char* digest, unsigned* digestLength,
                                       const unsigned char* der, unsigned derLength);
// One-shot digest by ALG_HASH_* flags; returns the digest length (0 on failure).
ULVEX_CRYPTO_API int ALG_Digest(const void* data, unsigned length, unsigned char* digest, int flags);

}  // extern "C"
