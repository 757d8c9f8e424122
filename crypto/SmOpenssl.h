// SM2 and SM3 inside OpenSSL: the SM identifiers and the SM3 digest record, and the _hvr family,
// SM2-aware versions of the OpenSSL functions of the same name that treat EC keys as SM2 keys
// and sign data as SM2 over SM3(Z || data) with the default identity.
#pragma once
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "CryptoApi.h"

namespace ulvex {
namespace sm {
// The SM3 digest record: type and signature type are the NID of "1.2.156.10197.1.501" (SM2 with
// SM3). The first call makes sure the SM identifiers exist (OpenSSL's own are used where it has
// them). libcrypto exports an EVP_sm3 of its own (OpenSSL's SM3), hence the namespace.
ULVEX_CRYPTO_API const EVP_MD* EVP_sm3();
}  // namespace sm
}  // namespace ulvex

// Sign and verify functions handed to the item signers: (digest record, data, length, signature,
// signature length, user data = the key object).
typedef int (*hvr_sign_fn)(const EVP_MD* md, const unsigned char* data, unsigned length, unsigned char* signature,
                           unsigned* signatureLength, void* user);
typedef int (*hvr_verify_fn)(const EVP_MD* md, const unsigned char* data, unsigned length,
                             const unsigned char* signature, int signatureLength, void* user);

extern "C" {

// EVP_sm3, then the record in OpenSSL's digest table (once per process, whichever copy of this
// layer comes first). Returns 1 when the record is in the table.
ULVEX_CRYPTO_API int OpenSSL_add_sm3_digest(void);

// Digest-level SM2 with the key's SM2 method, or SM2_sign / SM2_verify for keys without it.
ULVEX_CRYPTO_API int sm2_sign(int type, const unsigned char* digest, unsigned length, unsigned char* signature,
                              unsigned* signatureLength, EC_KEY* key);
ULVEX_CRYPTO_API int sm2_verify(int type, const unsigned char* digest, unsigned length,
                                const unsigned char* signature, int signatureLength, EC_KEY* key);

// EC: the point (04 || x || y) / the DER EC private key into a new SM2 key with the SM2 method.
// Other types: OpenSSL's functions.
ULVEX_CRYPTO_API EVP_PKEY* d2i_PublicKey_hvr(int type, EVP_PKEY** a, const unsigned char** in, long length);
ULVEX_CRYPTO_API EVP_PKEY* d2i_PrivateKey_hvr(int type, EVP_PKEY** a, const unsigned char** in, long length);

// The key of public-key information; an id-ecPublicKey key becomes an SM2 key with the SM2
// method. The caller owns one reference (OpenSSL 3 keeps no key of ours in the information).
ULVEX_CRYPTO_API EVP_PKEY* X509_PUBKEY_get_hvr(X509_PUBKEY* pub);
ULVEX_CRYPTO_API EVP_PKEY* X509_get_pubkey_hvr(X509* x);
ULVEX_CRYPTO_API EVP_PKEY* X509_REQ_get_pubkey_hvr(X509_REQ* req);
// Public-key information of an EC key with its parameters kept: id-ecPublicKey, the curve OID
// (the SM2 curve as "1.2.156.10197.1.301") or explicit parameters, the uncompressed point.
// Other keys: OpenSSL's X509_PUBKEY_set. 1, or 0 with *x unchanged.
ULVEX_CRYPTO_API int X509_PUBKEY_set_hvr(X509_PUBKEY** x, EVP_PKEY* key);
ULVEX_CRYPTO_API int X509_set_pubkey_hvr(X509* x, EVP_PKEY* key);
ULVEX_CRYPTO_API int X509_REQ_set_pubkey_hvr(X509_REQ* req, EVP_PKEY* key);

// EC keys: SM2 over SM3(Z || data) with the default identity, DER signature; the result 1, or a
// non-positive result of a step. Other keys: OpenSSL's signing with md.
ULVEX_CRYPTO_API int EVP_sign_hvr(const EVP_MD* md, const unsigned char* data, unsigned length,
                                  unsigned char* signature, unsigned* signatureLength, EVP_PKEY* key);
ULVEX_CRYPTO_API int EVP_verify_hvr(const EVP_MD* md, const unsigned char* data, unsigned length,
                                    const unsigned char* signature, int signatureLength, EVP_PKEY* key);

// Sets the algorithm records to md's signature algorithm, signs the DER of data with fn and puts
// the signature into sig. Returns the signature length, or 0 (with an ASN.1 error recorded).
ULVEX_CRYPTO_API int ASN1_item_sign_hvr(const ASN1_ITEM* it, X509_ALGOR* algor1, X509_ALGOR* algor2,
                                        ASN1_BIT_STRING* sig, void* data, EVP_PKEY* key, const EVP_MD* md,
                                        hvr_sign_fn fn, void* user);
ULVEX_CRYPTO_API int X509_REQ_sign_hvr(X509_REQ* req, EVP_PKEY* key, const EVP_MD* md, hvr_sign_fn fn, void* user);
ULVEX_CRYPTO_API int X509_sign_hvr(X509* x, EVP_PKEY* key, const EVP_MD* md, hvr_sign_fn fn, void* user);
// The verify function's result over the DER of data, with the digest named by the algorithm;
// -1 for an unknown digest or no memory.
ULVEX_CRYPTO_API int ASN1_item_verify_hvr(const ASN1_ITEM* it, const X509_ALGOR* algor, const ASN1_BIT_STRING* sig,
                                          void* data, EVP_PKEY* unused, hvr_verify_fn fn, void* user);
ULVEX_CRYPTO_API int X509_REQ_verify_hvr(X509_REQ* req, EVP_PKEY* unused, hvr_verify_fn fn, void* user);

}  // extern "C"

// Adapters of EVP_sign_hvr and EVP_verify_hvr to the function shapes above (user = EVP_PKEY*).
ULVEX_CRYPTO_API int hvr_sign_with_key(const EVP_MD* md, const unsigned char* data, unsigned length,
                                       unsigned char* signature, unsigned* signatureLength, void* user);
ULVEX_CRYPTO_API int hvr_verify_with_key(const EVP_MD* md, const unsigned char* data, unsigned length,
                                         const unsigned char* signature, int signatureLength, void* user);
