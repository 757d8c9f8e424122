// SM2 on OpenSSL's elliptic-curve code: the SM2 curve and keys, the identity digest Z, signatures,
// the key-derivation function, public-key encryption and the ASN.1 records of ciphertexts and
// signatures.
#pragma once
#include <stddef.h>

#include <openssl/asn1.h>
#include <openssl/ec.h>

#include "SmApi.h"

// The default user identity; callers pass it with length 16.
#define SM2_DEFAULT_ID "1234567812345678"
#define SM2_DEFAULT_ID_LENGTH 16
// The NID that callers may use as an alias of the SM2 curve (OpenSSL's NID of prime256v1).
#define SM2_CURVE_ALIAS_NID 415
// Room a DER signature from SM2_sign needs.
#define SM2_MAX_DER_SIGNATURE 72

// SEQUENCE { x INTEGER, y INTEGER, hash OCTET STRING, cipherText OCTET STRING }: C1 = (x, y), C3, C2.
typedef struct SM2_CIPHER_st {
    ASN1_INTEGER* x;
    ASN1_INTEGER* y;
    ASN1_OCTET_STRING* hash;
    ASN1_OCTET_STRING* cipherText;
} SM2_CIPHER;

// SEQUENCE { r INTEGER, s INTEGER }: the DER form of an SM2 signature.
typedef struct ECDSA_SIG_simple_st {
    BIGNUM* r;
    BIGNUM* s;
} ECDSA_SIG_simple;

extern "C" {

// The SM2 group for 415 or OpenSSL's SM2 NID (the group is named with the SM2 NID either way);
// OpenSSL's own group for any other NID. Null on failure.
SM_API EC_GROUP* SM2_GROUP_new_by_curve_name(int nid);
// A new EC key owning a new group from SM2_GROUP_new_by_curve_name.
SM_API EC_KEY* SM2_KEY_new_by_curve_name(int nid);

// Z = SM3(ENTL || ID || a || b || xG || yG || xA || yA). Returns 32, or 0 on failure.
SM_API int SM2_do_sm3_id(const unsigned char* id, size_t idLength, unsigned char Z[32], EC_KEY* key);
// e = SM3(Z || message). Returns 32, or 0 on failure.
SM_API int SM2_do_sm3(const unsigned char* id, size_t idLength, const unsigned char* message, int messageLength,
                      unsigned char e[32], EC_KEY* key);

// Signs a digest of at most the order's size; writes DER (at most 72 bytes). Returns its length or 0.
SM_API int SM2_sign(const unsigned char* digest, int length, unsigned char* signature, EC_KEY* key);
// 1 valid, 0 invalid (or not strict DER), -1 error.
SM_API int SM2_verify(const unsigned char* digest, int length, const unsigned char* signature, int signatureLength,
                      EC_KEY* key);
// The SM2 method's operations; the two BIGNUM arguments are not used.
SM_API ECDSA_SIG* sm2_do_sign(const unsigned char* digest, int length, const BIGNUM* unusedKinv,
                              const BIGNUM* unusedR, EC_KEY* key);
SM_API int sm2_do_verify(const unsigned char* digest, int length, const ECDSA_SIG* signature, EC_KEY* key);
// OpenSSL's default EC key method with sign and verify replaced by the SM2 operations ("Halvinor SM2
// method"); attach it with EC_KEY_set_method so that ECDSA_sign and ECDSA_verify run SM2.
SM_API const EC_KEY_METHOD* SM2_OpenSSL(void);

// out = the first bits/8 bytes of SM3(Z || 1) || SM3(Z || 2) || ... (32-bit big-endian counter).
SM_API void KDF(const unsigned char Z[64], unsigned char* out, int bits);
// Writes the DER SM2_CIPHER (message length + at most 120 bytes). Returns its length or 0.
SM_API int SM2_encrypt(int length, const unsigned char* message, unsigned char* out, EC_KEY* key);
// message needs room for the cipherText length. Returns the message length, or 0 with nothing written.
SM_API int SM2_decrypt(int length, const unsigned char* der, unsigned char* message, EC_KEY* key);

DECLARE_ASN1_FUNCTIONS_attr(SM_API, SM2_CIPHER)

// Z for an uncompressed public point (04 || x || y) on the SM2 curve: *ZLength = 32, or 0 when Z
// cannot be made; left unchanged when the point does not decode.
SM_API void Ossl_Z_SM3(const unsigned char* point, unsigned pointLength, const unsigned char* id, unsigned idLength,
                       unsigned char Z[32], int* ZLength);
// Signs digest with the key (uncompressed public point, big-endian private key); writes r || s, each
// 32 bytes, and *signatureLength = 64.
SM_API bool Ossl_SM2_Sign(const unsigned char* publicPoint, unsigned pointLength, const unsigned char* privateKey,
                          unsigned privateLength, const unsigned char* digest, int digestLength,
                          unsigned char* signature, int* signatureLength);

}  // extern "C"

DECLARE_ASN1_FUNCTIONS_attr(SM_API, ECDSA_SIG_simple)
