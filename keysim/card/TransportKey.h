// The key's RSA key pair 0x1B: made once with the key, kept in its state store, used to unwrap
// the host's session key (and, later, PIN blocks).
#pragma once
#include "CardCrypto.h"
#include "StateStore.h"

namespace keysim {

class TransportKey {
public:
    static constexpr uint8_t kNumber = 0x1B;
    static constexpr unsigned kBits = 1024;

    explicit TransportKey(const StateStore& store) : m_store(store) {}

    // The pair, made (and saved) on first use.
    EVP_PKEY* pair();
    void forget() { m_pair.reset(); }

private:
    const StateStore& m_store;
    crypto::Pkey m_pair;
};

}  // namespace keysim
