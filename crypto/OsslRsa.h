// RSA on raw key numbers and the private-key blob in which private keys are imported into the key.
#pragma once
#include <openssl/bn.h>
#include <openssl/rsa.h>

#include "CryptoApi.h"

// Private-key blob: nine slots of k bytes (k = modulus length). Slot 0 holds the magic
// "ME 9" and the eight lengths (u32, host order) of n, e, d, p, q, dP, dQ, qInv; slots 1 to 8
// hold those numbers big-endian at the start of the slot.
enum : unsigned { OSSL_RSA_BLOB_SLOTS = 9 };

// Mode of the RSA operations: low 16 bits OpenSSL's padding number (0 = none); bit 31 set
// selects the decrypting direction.
enum : unsigned { OSSL_RSA_MODE_DECRYPT = 0x80000000u };

extern "C" {

// Decodes a DER RSAPublicKey into its modulus and exponent (big-endian, no leading zeros).
ULVEX_CRYPTO_API int Ossl_RsaPublic_d2i(const unsigned char* der, unsigned length, unsigned char* n, int* nLength,
                                        unsigned char* e, int* eLength);
// Encodes n and e as a DER RSAPublicKey; der may be null to ask for the length. 1 when done.
ULVEX_CRYPTO_API int Ossl_RsaPublic_i2d(const unsigned char* n, int nLength, const unsigned char* e, int eLength,
                                        unsigned char* der, int* derLength);
// Public operation: public decrypt for a negative mode, public encrypt otherwise.
// Returns the output length or -1.
ULVEX_CRYPTO_API int Ossl_RsaPublic_crypt(const unsigned char* n, int nLength, const unsigned char* e, int eLength,
                                          const unsigned char* in, unsigned inLength, unsigned char* out, int mode);
// Private operation with n and d only: private decrypt for a negative mode, private encrypt
// (signing with the selected padding) otherwise. Returns the output length or -1.
ULVEX_CRYPTO_API int Ossl_RsaPrivate_crypt(const unsigned char* n, int nLength, const unsigned char* d, int dLength,
                                           const unsigned char* in, unsigned inLength, unsigned char* out, int mode);
// Decodes a DER RSAPrivateKey into the blob (room for 9 x k bytes). 1, or 0 when it does not decode.
ULVEX_CRYPTO_API int Ossl_RsaPrivate_d2me(const unsigned char* der, unsigned length, unsigned char* blob,
                                          unsigned* blobLength);

}  // extern "C"

// The public operation of Ossl_RsaPublic_crypt.
ULVEX_CRYPTO_API int SSL_RsaPublic_crypt(const unsigned char* n, int nLength, const unsigned char* e, int eLength,
                                         const unsigned char* in, unsigned inLength, unsigned char* out, int mode);
// Fills the blob from an OpenSSL key; returns and stores 9 x k.
ULVEX_CRYPTO_API unsigned X_RsaPrivate_d2me(const RSA* rsa, unsigned char* blob, unsigned* blobLength);
// Does nothing (returns 0).
ULVEX_CRYPTO_API int X_RsaPrivate_d2ms(const RSA* rsa, unsigned char* blob, unsigned* blobLength);
// Puts the larger prime first: when p < q, exchanges p and q and dP and dQ and rewrites qInv as
// the PKCS #1 coefficient of the new order. A blob without the magic is left alone. Returns 1.
ULVEX_CRYPTO_API int Ossl_CriterionPrivateKey(unsigned char* blob, unsigned blobLength);
// The number little-endian, padded to an even length. Returns the length written.
ULVEX_CRYPTO_API int X_BN_bn2lend(const BIGNUM* bn, unsigned char* out);
