/*
 * Computes message digests incrementally or in one call, and converts digests to and from the DER
 * DigestInfo structure that RSA signatures wrap. Ossl_DigestInit allocates a context whose type
 * field picks the union member that the later calls work on; data goes in through
 * Ossl_DigestUpdate or Ossl_DigestUpdateEx, and Ossl_DigestFinal both produces the result and
 * frees the context. A context therefore needs exactly one Final call, even when its digest is not
 * wanted. ALG_Digest runs that whole sequence for a single buffer. The encode and decode functions
 * use no context and go through OpenSSL's X509_SIG type.
 */
#include "OsslDigest.h"

#include <openssl/md5.h>
#include <openssl/objects.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <cstdint>
#include <cstring>
#include <new>

#include "OsslInit.h"
#include "SmGlue.h"

// The running digest runs on OpenSSL's low-level contexts (and the project's SM3 context),
// since EVP does not expose the chaining state that Ossl_DigestUpdateEx hands out.
struct OSSL_DIGEST_CTX {
    uint64_t reserved = 0;
    // Tells which union member is live. SHA-384 and SHA-512 share the sha512 member, so the type
    // also decides which of their functions is called on it.
    int type = 0;
    union {
        MD5_CTX md5;
        SHA_CTX sha1;
        SHA256_CTX sha256;
        SHA512_CTX sha512;
        alignas(8) unsigned char sm3[ulvex_crypto::kSm3ContextRoom];
    } u;
};

namespace {

// Stores the high byte first whatever the host order: 0x01020304 becomes 01 02 03 04.
void PutBe32(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}
void PutBe64(unsigned char* p, uint64_t v) {
    PutBe32(p, static_cast<uint32_t>(v >> 32));
    PutBe32(p + 4, static_cast<uint32_t>(v));
}

// Ossl_DigestInit asks this before it allocates, so its own switch needs no default branch. SM3
// depends on what HaveSm3 reports at run time.
bool Selectable(int type) {
    switch (type) {
        case OSSL_HASH_MD5:
        case OSSL_HASH_SHA1:
        case OSSL_HASH_SHA256:
        case OSSL_HASH_SHA384:
        case OSSL_HASH_SHA512:
            return true;
        case OSSL_HASH_SM3:
            return ulvex_crypto::HaveSm3();
        default:
            return false;
    }
}

}  // namespace

const EVP_MD* X_EVP_md(OSSL_HASHTYPE type) {
    // Comes before the lookup so that the default and legacy providers are loaded by the time the
    // caller uses the returned digest.
    ulvex_crypto::EnsureProviders();
    switch (type) {
        case OSSL_HASH_MD5: return EVP_md5();
        case OSSL_HASH_SHA1: return EVP_sha1();
        case OSSL_HASH_SHA256: return EVP_sha256();
        case OSSL_HASH_SHA384: return EVP_sha384();
        case OSSL_HASH_SHA512: return EVP_sha512();
        case OSSL_HASH_SM3: return ulvex_crypto::Sm3Record();
        default: return nullptr;  // MD2 is absent from this OpenSSL
    }
}

extern "C" {

// Hands the caller a new context in *out and returns 1. On failure it returns 0, and *out is null
// whenever out itself is not.
int Ossl_DigestInit(OSSL_DIGEST_CTX** out, int hashType) {
    if (!out) return 0;
    *out = nullptr;
    if (!Selectable(hashType)) return 0;
    // The nothrow form turns a failed allocation into a 0 result instead of an exception leaving a
    // C function.
    auto* ctx = new (std::nothrow) OSSL_DIGEST_CTX;
    if (!ctx) return 0;
    ctx->type = hashType;
    switch (hashType) {
        case OSSL_HASH_MD5: MD5_Init(&ctx->u.md5); break;
        case OSSL_HASH_SHA1: SHA1_Init(&ctx->u.sha1); break;
        case OSSL_HASH_SHA256: SHA256_Init(&ctx->u.sha256); break;
        case OSSL_HASH_SHA384: SHA384_Init(&ctx->u.sha512); break;
        case OSSL_HASH_SHA512: SHA512_Init(&ctx->u.sha512); break;
        case OSSL_HASH_SM3: ulvex_crypto::Sm3Init(ctx->u.sm3); break;
    }
    *out = ctx;
    return 1;
}

// Returns 1 on success. Null data is accepted when length is 0 and refused otherwise; an unknown
// type falls out of the switch to 0.
int Ossl_DigestUpdate(OSSL_DIGEST_CTX* ctx, const void* data, unsigned length) {
    if (!ctx || (!data && length)) return 0;
    switch (ctx->type) {
        case OSSL_HASH_MD5: return MD5_Update(&ctx->u.md5, data, length);
        case OSSL_HASH_SHA1: return SHA1_Update(&ctx->u.sha1, data, length);
        case OSSL_HASH_SHA256: return SHA256_Update(&ctx->u.sha256, data, length);
        case OSSL_HASH_SHA384: return SHA384_Update(&ctx->u.sha512, data, length);
        case OSSL_HASH_SHA512: return SHA512_Update(&ctx->u.sha512, data, length);
        case OSSL_HASH_SM3:
            ulvex_crypto::Sm3Update(ctx->u.sm3, static_cast<const unsigned char*>(data), length);
            return 1;
    }
    return 0;
}

// Ends the context's life: after this call the pointer is dangling, whatever the result. With a
// null digest or length the digest is not computed and the context is just discarded, which counts
// as success. The digest buffer needs room for the type's full length, up to 64 bytes for SHA-512.
int Ossl_DigestFinal(OSSL_DIGEST_CTX* ctx, unsigned char* digest, int* length) {
    if (!ctx) return 0;
    int ok = 1;
    if (digest && length) {
        switch (ctx->type) {
            case OSSL_HASH_MD5: ok = MD5_Final(digest, &ctx->u.md5), *length = 16; break;
            case OSSL_HASH_SHA1: ok = SHA1_Final(digest, &ctx->u.sha1), *length = 20; break;
            case OSSL_HASH_SHA256: ok = SHA256_Final(digest, &ctx->u.sha256), *length = 32; break;
            case OSSL_HASH_SHA384: ok = SHA384_Final(digest, &ctx->u.sha512), *length = 48; break;
            case OSSL_HASH_SHA512: ok = SHA512_Final(digest, &ctx->u.sha512), *length = 64; break;
            case OSSL_HASH_SM3: ulvex_crypto::Sm3Final(ctx->u.sm3, digest), *length = 32; break;
            default: ok = 0;
        }
    }
    // Wipes the chaining state and any buffered message bytes before the memory goes back to the
    // heap.
    OPENSSL_cleanse(ctx, sizeof *ctx);
    delete ctx;
    return ok ? 1 : 0;
}

// Adds data like Ossl_DigestUpdate, then exports the chaining words. They cover whole blocks only:
// after 70 bytes of MD5 input they reflect the first 64, while 6 bytes wait in the context. The
// context stays usable for further updates.
int Ossl_DigestUpdateEx(OSSL_DIGEST_CTX* ctx, const void* data, unsigned length, unsigned char* state,
                        int* stateLength) {
    if (!Ossl_DigestUpdate(ctx, data, length)) return 0;
    if (!state || !stateLength) return 1;
    switch (ctx->type) {
        case OSSL_HASH_MD5: {
            // The words go out high byte first, as for the other types, although MD5 itself is
            // little-endian. Even at a block boundary these bytes are thus not laid out like an
            // MD5 digest.
            const uint32_t w[4] = {ctx->u.md5.A, ctx->u.md5.B, ctx->u.md5.C, ctx->u.md5.D};
            for (int i = 0; i < 4; ++i) PutBe32(state + 4 * i, w[i]);
            *stateLength = 16;
            break;
        }
        case OSSL_HASH_SHA1: {
            const uint32_t w[5] = {ctx->u.sha1.h0, ctx->u.sha1.h1, ctx->u.sha1.h2, ctx->u.sha1.h3, ctx->u.sha1.h4};
            for (int i = 0; i < 5; ++i) PutBe32(state + 4 * i, w[i]);
            *stateLength = 20;
            break;
        }
        case OSSL_HASH_SHA256:
            for (int i = 0; i < 8; ++i) PutBe32(state + 4 * i, ctx->u.sha256.h[i]);
            *stateLength = 32;
            break;
        // SHA-384 keeps eight 64-bit words like SHA-512, so its state is 64 bytes although its
        // digest is 48.
        case OSSL_HASH_SHA384:
        case OSSL_HASH_SHA512:
            for (int i = 0; i < 8; ++i) PutBe64(state + 8 * i, ctx->u.sha512.h[i]);
            *stateLength = 64;
            break;
        case OSSL_HASH_SM3: {
            uint32_t w[8];
            ulvex_crypto::Sm3State(ctx->u.sm3, w);
            for (int i = 0; i < 8; ++i) PutBe32(state + 4 * i, w[i]);
            *stateLength = 32;
            break;
        }
    }
    return 1;
}

// Wraps a digest as SEQUENCE { algorithm with NULL parameters, OCTET STRING }. A 32-byte SHA-256
// digest gives 19 bytes of header plus 32, so *outLength is 51. With a null out only the length is
// reported, which lets a caller size its buffer first.
int Ossl_DigestEncode(int hashType, unsigned char* out, int* outLength, const unsigned char* digest,
                      int digestLength) {
    const EVP_MD* md = X_EVP_md(static_cast<OSSL_HASHTYPE>(hashType));
    if (!md || !outLength || !digest || digestLength < 0) return 0;
    ASN1_OBJECT* oid = OBJ_nid2obj(EVP_MD_get_type(md));
    if (!oid || OBJ_length(oid) == 0) return 0;
    X509_SIG* sig = X509_SIG_new();
    if (!sig) return 0;
    X509_ALGOR* alg = nullptr;
    ASN1_OCTET_STRING* value = nullptr;
    X509_SIG_getm(sig, &alg, &value);
    int ok = X509_ALGOR_set0(alg, oid, V_ASN1_NULL, nullptr) && ASN1_OCTET_STRING_set(value, digest, digestLength);
    int len = ok ? i2d_X509_SIG(sig, nullptr) : 0;
    if (len > 0 && out) {
        // i2d_X509_SIG moves the pointer it is given past the written bytes, so it gets a copy.
        unsigned char* p = out;
        i2d_X509_SIG(sig, &p);
    }
    X509_SIG_free(sig);
    if (len <= 0) return 0;
    *outLength = len;
    return 1;
}

// Copies the OCTET STRING of a DER DigestInfo into digest, which must have room for
// EVP_MAX_MD_SIZE bytes because the length is known only after parsing. The first parameter is
// ignored.
int Ossl_DigestDecode(void*, unsigned char* digest, unsigned* digestLength, const unsigned char* der,
                      unsigned derLength) {
    if (!digest || !digestLength || !der) return 0;
    const unsigned char* p = der;
    X509_SIG* sig = d2i_X509_SIG(nullptr, &p, static_cast<long>(derLength));
    if (!sig) return 0;
    const X509_ALGOR* alg = nullptr;
    const ASN1_OCTET_STRING* value = nullptr;
    X509_SIG_get0(sig, &alg, &value);
    int len = ASN1_STRING_length(value);
    int ok = len >= 0 && len <= EVP_MAX_MD_SIZE;  // no digest is longer
    if (ok) {
        std::memcpy(digest, ASN1_STRING_get0_data(value), static_cast<size_t>(len));
        *digestLength = static_cast<unsigned>(len);
    }
    X509_SIG_free(sig);
    return ok;
}

// Returns the digest's length, or 0 on failure. The flags are tested in the order below and the
// first match wins; with none of them set the digest is MD5.
int ALG_Digest(const void* data, unsigned length, unsigned char* digest, int flags) {
    int type = OSSL_HASH_MD5;
    if (flags & ALG_HASH_SHA1) type = OSSL_HASH_SHA1;
    else if (flags & ALG_HASH_SHA256) type = OSSL_HASH_SHA256;
    else if (flags & ALG_HASH_SHA384) type = OSSL_HASH_SHA384;
    else if (flags & ALG_HASH_SHA512) type = OSSL_HASH_SHA512;
    else if (flags & ALG_HASH_SM3) type = OSSL_HASH_SM3;
    OSSL_DIGEST_CTX* ctx = nullptr;
    if (!digest || !Ossl_DigestInit(&ctx, type)) return 0;
    if (!Ossl_DigestUpdate(ctx, data, length)) {
        // Null outputs make Final free the context without computing anything.
        Ossl_DigestFinal(ctx, nullptr, nullptr);
        return 0;
    }
    int len = 0;
    return Ossl_DigestFinal(ctx, digest, &len) ? len : 0;
}

}  // extern "C"
