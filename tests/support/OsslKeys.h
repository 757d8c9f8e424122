// OpenSSL public keys made from what the suite hands out: the token library's export blocks, SM2
// points and bare RSA numbers. Each returns a new key (EVP_PKEY_free), or nullptr.
#pragma once
#include <openssl/evp.h>

#include <cstdint>
#include <vector>

namespace ulvex {
namespace test {

// An RSA public key from its big-endian modulus and public exponent.
EVP_PKEY* rsaFromParts(const std::vector<uint8_t>& modulus, const std::vector<uint8_t>& exponent);
// An RSA public key from the token library's public-key export block ("ME 3": the modulus length
// at bytes 4-7 and the exponent length at 8-11, little-endian; the modulus at 256, the exponent at 512).
EVP_PKEY* RsaFromExport(const unsigned char* blob);
// An SM2 public key from the 64 bytes X || Y of its point.
EVP_PKEY* Sm2FromPoint(const std::vector<uint8_t>& xy);

// OpenSSL's SM2 verification of a signature over data with the identity "1234567812345678": the
// signature as r || s (64 bytes, as the key gives it) or DER.
bool sm2Verifies(EVP_PKEY* key, const std::vector<uint8_t>& signature, const void* data, size_t length);

}  // namespace test
}  // namespace ulvex
