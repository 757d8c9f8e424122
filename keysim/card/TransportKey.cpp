/*
 * Hands out one RSA pair, looked for in memory, then in the store, and generated and saved only
 * when neither has it. forget() drops just the memory copy, so a persistent store gives the same
 * pair back.
 */
#include "TransportKey.h"

#include <openssl/crypto.h>

#include <stdexcept>

namespace keysim {

EVP_PKEY* TransportKey::pair() {
    if (m_pair) return m_pair.get();
    crypto::Bytes der;
    if (m_store.load("KEY_1B", der)) {
        m_pair = crypto::privateKeyFromDer(der);
        OPENSSL_cleanse(der.data(), der.size());
        if (!m_pair || EVP_PKEY_get_bits(m_pair.get()) != int(kBits))
            throw std::runtime_error("the card's state folder holds a damaged key 0x1B");
        return m_pair.get();
    }
    m_pair = crypto::generateRsa(kBits);
    der = crypto::privateKeyDer(m_pair.get());
    m_store.save("KEY_1B", der);
    OPENSSL_cleanse(der.data(), der.size());
    return m_pair.get();
}

}  // namespace keysim
