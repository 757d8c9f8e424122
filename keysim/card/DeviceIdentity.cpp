/*
 * Loads the key's two device pairs from the store, or makes them together with their certificates,
 * and treats them as one unit: both exist or neither does. CardState::ensureDeviceIdentity() calls
 * make() when made() is false and writes the returned bytes to file 0xA316.
 */
#include "DeviceIdentity.h"

#include <openssl/crypto.h>

#include <stdexcept>

namespace keysim {

namespace {

crypto::Pkey loadPair(const StateStore& store, const char* name) {
    Bytes der;
    // A missing blob gives null, meaning not made yet, while an unreadable one throws and so is
    // not silently replaced.
    if (!store.load(name, der)) return nullptr;
    crypto::Pkey key = crypto::privateKeyFromDer(der);
    OPENSSL_cleanse(der.data(), der.size());
    if (!key) throw std::runtime_error("the card's state folder holds a damaged device pair");
    return key;
}

void savePair(const StateStore& store, const char* name, EVP_PKEY* key) {
    Bytes der = crypto::privateKeyDer(key);
    store.saveSecret(name, der);
}

}  // namespace

DeviceIdentity::DeviceIdentity(const StateStore& store, std::shared_ptr<const DeviceCa> ca)
    : m_store(store), m_ca(std::move(ca)), m_rsa(loadPair(store, "KEY_28")), m_sm2(loadPair(store, "KEY_29")) {
    // made() looks at the RSA pair alone, so a lone RSA pair has to be dropped here to count as
    // not made.
    if (!m_rsa || !m_sm2) {  // one of two: the identity was never finished, and is made afresh
        m_rsa.reset();
        m_sm2.reset();
    }
}

Bytes DeviceIdentity::make(const std::string& serial) {
    if (!m_ca) m_ca = DeviceCa::generate();
    crypto::Pkey rsa = crypto::generateRsa(2048), sm2 = crypto::generateSm2();
    // Both certificates are issued and checked before the first save, so a failure up to here
    // leaves the store untouched.
    const Bytes file = certificateFile(m_ca->issue(rsa.get(), serial + " RSA"), m_ca->issue(sm2.get(), serial + " SM2"));
    savePair(m_store, "KEY_29", sm2.get());
    savePair(m_store, "KEY_28", rsa.get());  // last: its presence marks the identity as made
    m_rsa = std::move(rsa);
    m_sm2 = std::move(sm2);
    return file;
}

// The pointer stays owned by this object; 28 and 29 also give null until the pairs are made.
EVP_PKEY* DeviceIdentity::pair(uint8_t n) const {
    if (n == kRsaPair) return m_rsa.get();
    if (n == kSm2Pair) return m_sm2.get();
    return nullptr;
}

Bytes DeviceIdentity::certificateFile(const Bytes& rsaCertificate, const Bytes& sm2Certificate) {
    // 30 82 opens a DER sequence with a two-byte length. Two certificates of at most 1280 bytes
    // and the head come to 2566 bytes, within the 4096 of the file.
    for (const Bytes* c : {&rsaCertificate, &sm2Certificate})
        if (c->size() > kMaxCertificate || c->size() < 4 || (*c)[0] != 0x30 || (*c)[1] != 0x82)
            throw std::runtime_error("a device certificate does not fit file 0xA316");
    // Certificates of 800 and 500 bytes total 1300, or 0x514, so the head reads 08 02 00 00 05 14;
    // its own six bytes are not counted.
    const uint32_t total = uint32_t(rsaCertificate.size() + sm2Certificate.size());
    Bytes f = {0x08, 0x02, uint8_t(total >> 24), uint8_t(total >> 16), uint8_t(total >> 8), uint8_t(total)};
    f.insert(f.end(), rsaCertificate.begin(), rsaCertificate.end());
    f.insert(f.end(), sm2Certificate.begin(), sm2Certificate.end());
    return f;
}

}  // namespace keysim
