// What the OpenSSL-facing functions need from the project's SM2, SM3 and SM4 code (src/sm/SmGlue.cpp).
#pragma once
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstddef>
#include <cstdint>

namespace ulvex_crypto {

// Room for the project's SM3 context inside a digest context.
constexpr size_t kSm3ContextRoom = 256;

// True when SM3 digest contexts can be made.
bool HaveSm3();
void Sm3Init(void* ctx);
void Sm3Update(void* ctx, const unsigned char* data, size_t length);
void Sm3Final(void* ctx, unsigned char digest[32]);
// The eight chaining words.
void Sm3State(const void* ctx, uint32_t state[8]);

// The project's SM3 digest record and SM4 cipher records.
const EVP_MD* Sm3Record();
const EVP_CIPHER* Sm4CbcCipher();
const EVP_CIPHER* Sm4EcbCipher();

// SM2 over SM3(Z || content), the default identity, with the signer certificate's key; the
// signature is the DER SEQUENCE { r, s }. 1 valid; 0 otherwise.
int Sm2VerifyContent(X509* signer, const unsigned char* content, size_t length, const unsigned char* signature,
                     size_t signatureLength);

}  // namespace ulvex_crypto
