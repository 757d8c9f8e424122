// RSA-2048 signing through the SoftHSM2 PKCS#11 module, with a token initialised in a private
// SOFTHSM2_CONF folder. Its records are in this platform's natural layout, so its code is built
// apart from the suite's packed callers and this interface carries no PKCS#11 types.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace p11bench {

class SoftHsmSigner {
public:
    // Loads the module from modulePath, initialises a fresh token in a temporary folder of its own
    // (removed again at the end) and makes an RSA-2048 key pair in a logged-in session. Throws
    // std::runtime_error naming the step that failed.
    explicit SoftHsmSigner(const std::string& modulePath);
    ~SoftHsmSigner();
    SoftHsmSigner(const SoftHsmSigner&) = delete;
    SoftHsmSigner& operator=(const SoftHsmSigner&) = delete;

    // One SHA-256 with RSA PKCS #1 v1.5 signature (C_SignInit, C_Sign): false when either fails.
    bool sign(const uint8_t* data, size_t len, uint8_t* sig, size_t* sigLen);

private:
    struct Impl;
    std::unique_ptr<Impl> m;
};

}  // namespace p11bench
