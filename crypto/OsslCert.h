// Certificates and PKCS #7 messages through OpenSSL's objects: public keys, name text, finding a
// certificate by key, packing an RSA signature, and verifying the bank's signed messages.
#pragma once
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <cstdint>

#include "CryptoApi.h"

// Status of the name and bundle functions.
enum : uint32_t {
    OSSL_E_NOTFOUND = 0xE0110001u,  // no match, or a value that does not fit
    OSSL_E_NOMEMORY = 0xE0110004u,
};

extern "C" {

// The RSA modulus of the certificate's key (big-endian, no leading zeros). 0 when the certificate
// does not decode or has no RSA key.
ULVEX_CRYPTO_API int Ossl_GetCertPublicKeyN(const unsigned char* cert, unsigned length, unsigned char* n,
                                            int* nLength);
// The certificate's public-key bits (RSA: the DER RSAPublicKey; EC: the point 04 || x || y).
// *outLength holds the room in out on input. 0 when it does not decode or does not fit.
ULVEX_CRYPTO_API int Ossl_GetCertPublicKeyBer(const unsigned char* cert, unsigned length, unsigned char* out,
                                              int* outLength);
// Does nothing.
ULVEX_CRYPTO_API int Ossl_GetCert_PubKey();
// Subject / issuer as name text ("cn=Alice,o=Bank,c=CN", last entry first), NUL-terminated.
// *textLength: the room on input, the text length on output (-1 for a name without entries).
// 0, or OSSL_E_NOTFOUND when the certificate does not decode or the text does not fit.
ULVEX_CRYPTO_API uint32_t Ossl_ParseCertDN(const unsigned char* cert, int length, char* text, int* textLength);
ULVEX_CRYPTO_API uint32_t Ossl_ParseCertIssure(const unsigned char* cert, int length, char* text, int* textLength);
// The first certificate of a PKCS #7 bundle (or a single certificate) that is not self-signed and
// whose key matches (RSA-1024/2048 modulus or SM2 x || y, of keyLength bytes). *certLength holds
// the room in cert on input (when cert is given) and receives the DER length. 1 when found.
ULVEX_CRYPTO_API int Ossl_GetCertFromP7(const unsigned char* bundle, int length, const unsigned char* key,
                                        int keyLength, unsigned char* cert, unsigned* certLength);
// A SignedData made with OpenSSL: SHA-1, rsaEncryption, the given signature, no attributes; with
// the content when given, else detached. *outLength receives the DER length; DER written when out
// is given. 1, or 0 when an object cannot be made.
ULVEX_CRYPTO_API int Ossl_PackP7(const unsigned char* cert, unsigned length, const unsigned char* signature,
                                 int signatureLength, unsigned char* out, int* outLength, const unsigned char* content,
                                 unsigned contentLength);
// Verifies a Base64 PKCS #7 of the bank's signed-content format and hands out its signed text
// and second field (NUL-terminated; *textLength and *secondLength hold the room on input and the
// lengths on output). 1 valid, 0 invalid, -1 for an empty input.
ULVEX_CRYPTO_API int Ossl_PKCS7_Verify(const char* base64, unsigned char* text, int* textLength,
                                       unsigned char* second, int* secondLength);

}  // extern "C"

// Ossl_PKCS7_Verify after the Base64 decoding.
ULVEX_CRYPTO_API int P7_verify(const unsigned char* der, unsigned length, unsigned char* text, int* textLength,
                               unsigned char* second, int* secondLength);
// The trust store: the system's default locations and a file lookup, with verify_callback.
ULVEX_CRYPTO_API X509_STORE* create_store();
// Passes a check through and refuses chains deeper than 5; a verification error stays an error.
ULVEX_CRYPTO_API int verify_callback(int ok, X509_STORE_CTX* ctx);
// Verifies a SignedData of the bank's formats (see Ossl_PKCS7_Verify). 1 or 0.
ULVEX_CRYPTO_API int PKCS7_verify_qelb(PKCS7* p7, STACK_OF(X509) * certs, X509_STORE* store, BIO* indata, BIO* out,
                                       int flags, unsigned char* text, int* textLength, unsigned char* second,
                                       int* secondLength);
