// A certificate authority made with OpenSSL for one test run: an RSA-2048 key and a self-signed
// certificate, issuing certificates for public keys that the simulated key made.
#pragma once
#include <openssl/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace ulvex {
namespace test {

class TestCa {
public:
    // Throws std::runtime_error when OpenSSL fails.
    TestCa();
    ~TestCa();
    TestCa(const TestCa&) = delete;
    TestCa& operator=(const TestCa&) = delete;

    // The CA's certificate, PEM.
    std::string certificatePem() const;
    X509* certificate() const { return m_cert; }
    // A certificate (DER) for subject's public key with the common name cn, valid for a year,
    // signed with SHA-256. Throws when OpenSSL fails.
    std::vector<uint8_t> issue(EVP_PKEY* subject, const std::string& cn, long serial) const;

private:
    EVP_PKEY* m_key = nullptr;
    X509* m_cert = nullptr;
};

}  // namespace test
}  // namespace ulvex
