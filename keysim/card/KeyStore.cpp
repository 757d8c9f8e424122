/*
 * Keeps up to 16 key pairs or public keys in memory and mirrors each to the state store as a blob
 * whose first byte tells how to decode the rest. The constructor reads the blobs once; afterwards
 * put and remove write the store first and then change the array.
 */
#include "KeyStore.h"

#include <openssl/crypto.h>

#include <cstdio>
#include <stdexcept>
#include <string>

namespace keysim {

namespace {

// Blob: 'P' and the PKCS #8 DER of a pair, 'U' and the SubjectPublicKeyInfo of a public key alone,
// or empty for a deleted pair.
std::string blobName(uint8_t n) {
    char name[8];
    std::snprintf(name, sizeof name, "KEY_%02u", unsigned(n));
    return name;
}

}  // namespace

KeyStore::KeyStore(const StateStore& store) : m_store(store) {
    for (uint8_t n = 1; n <= kCount; ++n) {
        crypto::Bytes blob;
        if (!m_store.load(blobName(n), blob) || blob.empty()) continue;
        const crypto::Bytes der(blob.begin() + 1, blob.end());
        if (blob[0] == 'P') m_keys[n - 1] = crypto::privateKeyFromDer(der);
        else if (blob[0] == 'U') m_keys[n - 1] = crypto::publicKeyFromDer(der);
        OPENSSL_cleanse(blob.data(), blob.size());
        // A blob with another first byte also ends here, because its slot is still null.
        if (!m_keys[n - 1]) throw std::runtime_error("the card's state folder holds a damaged key pair");
    }
}

void KeyStore::put(uint8_t n, crypto::Pkey key) {
    if (!validNumber(n) || !key) throw std::invalid_argument("key number");
    const bool pair = crypto::hasPrivate(key.get());
    crypto::Bytes der = pair ? crypto::privateKeyDer(key.get()) : crypto::publicKeyDer(key.get());
    der.insert(der.begin(), uint8_t(pair ? 'P' : 'U'));
    m_store.saveSecret(blobName(n), der);
    m_keys[n - 1] = std::move(key);
}

void KeyStore::remove(uint8_t n) {
    if (!validNumber(n)) return;
    // The constructor takes an empty blob as no key, so the number stays free after a restart.
    m_store.save(blobName(n), {});
    m_keys[n - 1].reset();
}

}  // namespace keysim
