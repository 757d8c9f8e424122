// The key's internal key pairs, numbers 1 to 16: RSA (1024, 2048) and SM2 pairs or imported RSA
// public keys, each kept in the state store as KEY_nn.
#pragma once
#include <array>
#include <cstdint>

#include "CardCrypto.h"
#include "StateStore.h"

namespace keysim {

class KeyStore {
public:
    static constexpr uint8_t kCount = 16;

    explicit KeyStore(const StateStore& store);

    static bool validNumber(uint8_t n) { return n >= 1 && n <= kCount; }
    // The key in number n, or null (also for a number outside 1 to 16).
    EVP_PKEY* get(uint8_t n) const { return validNumber(n) ? m_keys[n - 1].get() : nullptr; }
    // Keeps the key in number n (std::runtime_error, nothing changed, when it cannot be kept).
    void put(uint8_t n, crypto::Pkey key);
    void remove(uint8_t n);

private:
    const StateStore& m_store;
    std::array<crypto::Pkey, kCount> m_keys;
};

}  // namespace keysim
