// The SM pieces of the OpenSSL-facing functions, over the project's SM2, SM3 and SM4 code.
#include "SmGlue.h"

#include "Sm2.h"
#include "Sm3.h"
#include "Sm4.h"
#include "SmOpenssl.h"

namespace ulvex_crypto {

// Forwards SM3 hashing, the digest and cipher records and SM2 verification to the project's SM
// code. The memory a caller passes as ctx is used directly as an sm3_context, so its size is
// checked here at compile time. Sm3Init has to come before the updates, and Sm3Final ends the run.
// Sm2VerifyContent needs no context: it takes the key from the certificate, hashes and verifies in
// one call.
static_assert(sizeof(sm3_context) <= kSm3ContextRoom, "SM3 context does not fit the digest context");

bool HaveSm3() { return true; }
void Sm3Init(void* ctx) { SM3_Init(static_cast<sm3_context*>(ctx)); }
void Sm3Update(void* ctx, const unsigned char* data, size_t length) {
    while (length > 0) {
        // The piece length is an int, so 3 GiB of input goes in as three pieces of 0x40000000
        // bytes.
        int n = length > 0x40000000 ? 0x40000000 : static_cast<int>(length);
        SM3_Update(static_cast<sm3_context*>(ctx), data, n);
        data += n;
        length -= static_cast<size_t>(n);
    }
}
void Sm3Final(void* ctx, unsigned char digest[32]) { SM3_Final(static_cast<sm3_context*>(ctx), digest); }
void Sm3State(const void* ctx, uint32_t state[8]) {
    for (int i = 0; i < 8; ++i) state[i] = static_cast<const sm3_context*>(ctx)->state[i];
}

const EVP_MD* Sm3Record() { return ulvex::sm::EVP_sm3(); }
const EVP_CIPHER* Sm4CbcCipher() { return ulvex::sm::EVP_sm4_cbc(); }
const EVP_CIPHER* Sm4EcbCipher() { return ulvex::sm::EVP_sm4_ecb(); }

int Sm2VerifyContent(X509* signer, const unsigned char* content, size_t length, const unsigned char* signature,
                     size_t signatureLength) {
    // Both lengths are narrowed to int below; a larger one would turn negative or be cut.
    if (length > 0x7FFFFFFF || signatureLength > 0x7FFFFFFF) return 0;
    EVP_PKEY* key = X509_get_pubkey_hvr(signer);
    EC_KEY* ec = key ? const_cast<EC_KEY*>(EVP_PKEY_get0_EC_KEY(key)) : nullptr;
    unsigned char e[32];
    int ok = ec &&
             SM2_do_sm3(reinterpret_cast<const unsigned char*>(SM2_DEFAULT_ID), SM2_DEFAULT_ID_LENGTH, content,
                        static_cast<int>(length), e, ec) == 32 &&
             SM2_verify(e, 32, signature, static_cast<int>(signatureLength), ec) == 1;
    // ec is borrowed from key, so key is released only after the verification.
    EVP_PKEY_free(key);
    return ok ? 1 : 0;
}

}  // namespace ulvex_crypto
