// The host-authentication keys that the card trusts for signed character codes, and the card's
// SM2 signature over a digest it finished itself.
#pragma once
#include <cstdint>
#include <vector>

#include "CardCrypto.h"

namespace keysim {
namespace hostauth {

constexpr unsigned kPairs = 8;

// The public key of pair n (0 to 7), from the setting TOKEN_HOSTAUTH_SM2_KEY_<n> (its private
// scalar). Null for any other n or a setting that is no SM2 private key.
crypto::Pkey publicKey(unsigned n);

// Whether sig (r || s, 64 bytes, or DER) is pair n's SM2 signature over SM3(Z || message), Z with
// the user id 1234567812345678.
bool verify(unsigned n, const std::vector<uint8_t>& message, const std::vector<uint8_t>& sig);

}  // namespace hostauth

// SM2 signature r || s (64 bytes) over a 32-byte digest e.
bool sm2SignDigest(EVP_PKEY* key, const std::vector<uint8_t>& e, std::vector<uint8_t>& rs);

}  // namespace keysim
