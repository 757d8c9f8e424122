// The card's crypto, on OpenSSL's own algorithms in a library context of the card's own (with
// the legacy provider, for single DES), so that the card never shares code with the host side.
#pragma once
#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace keysim {
namespace crypto {

using Bytes = std::vector<uint8_t>;

struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

OSSL_LIB_CTX* context();

// Random bytes from the operating system's generator; throws std::runtime_error on failure.
Bytes randomBytes(size_t n);

// One ECB pass of the named cipher ("AES-128-ECB", "DES-ECB", "DES-EDE-ECB", ...). With padding,
// PKCS #7 is added on encryption and checked on decryption. False when OpenSSL refuses (bad key
// length, input not a whole number of blocks, wrong padding).
bool ecb(const char* cipher, const Bytes& key, const Bytes& in, bool encrypt, bool padding, Bytes& out);

// RSA key pairs.
Pkey generateRsa(unsigned bits);
Bytes privateKeyDer(EVP_PKEY* key);  // PKCS #8 DER
Pkey privateKeyFromDer(const Bytes& der);
Bytes rsaModulus(EVP_PKEY* key);   // big-endian, the modulus's own length
Bytes rsaExponent(EVP_PKEY* key);  // big-endian, no leading zeros
// PKCS #1 v1.5 (type 2) decryption with the private key; false for a block that does not unpad.
bool rsaDecryptPkcs1(EVP_PKEY* key, const Bytes& in, Bytes& out);

}  // namespace crypto
}  // namespace keysim
