// The simulator's device CA: an RSA-2048 key and its self-signed certificate, which issue the
// certificates of the keys' device pairs (file 0xA316). The bus makes one at start-up and hands it
// to every key it plugs; a test that makes a Card itself may hand it its own.
#pragma once
#include <openssl/types.h>

#include <memory>
#include <string>

#include "Card.h"

namespace keysim {

class DeviceCa {
public:
    // A fresh CA, held in memory only.
    static std::shared_ptr<const DeviceCa> generate();
    // The CA kept in the folder dir (made there, mode 0600 in a 0700 folder, when the folder holds
    // none). Throws std::runtime_error when the folder cannot be written or holds a damaged CA.
    static std::shared_ptr<const DeviceCa> kept(const std::string& dir);

    ~DeviceCa();
    DeviceCa(const DeviceCa&) = delete;
    DeviceCa& operator=(const DeviceCa&) = delete;

    Bytes certificateDer() const;
    std::string certificatePem() const;
    // A certificate (DER, signed with SHA-256) for the public half of key, subject
    // O=Ulvex key simulator, CN=cn, not a CA, for digital signatures; valid for ten years.
    // Throws std::runtime_error when OpenSSL fails.
    Bytes issue(EVP_PKEY* key, const std::string& cn) const;

private:
    DeviceCa(EVP_PKEY* key, X509* certificate) : m_key(key), m_certificate(certificate) {}
    static X509* selfSign(EVP_PKEY* key);

    EVP_PKEY* m_key;
    X509* m_certificate;
};

}  // namespace keysim
