// What the signing library's end-to-end tests share: running the client and the openssl program,
// and reading certificates and SignedData as a verifier does.
#pragma once
#include <openssl/x509.h>

#include "token/DevConfig.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace signe2e {

using Bytes = std::vector<uint8_t>;

// Runs a program with the test's environment; its exit status, or -1 when it did not exit by itself
// within the time-out (it is killed then).
int RunProgram(const std::vector<std::string>& args, int timeoutMs = 120000);
int Openssl(std::vector<std::string> args);

X509* Certificate(const Bytes& der);
std::string PublicKeyPem(X509* cert);
// OpenSSL's SM2 verification with the identity "1234567812345678".
bool Sm2Verifies(X509* cert, const Bytes& signature, const std::string& data);

// The SignedData's parts as a verifier reads them.
struct SignedData {
    bool parsed = false, detached = true;
    std::string content;
    Bytes signature, certificate;
};
SignedData ParsePkcs7(const Bytes& der);

// A key-generation block for one RSA-1024 pair (SHA-1), with its public-key buffer.
struct Rsa1024Block {
    unsigned char publicKey[512] = {};
    _S_DEV_KEYPAIRINFO info{};
    Rsa1024Block() {
        const uint32_t size = sizeof info;
        std::memcpy(info.field0, &size, 4);
        info.keyType = 1;
        info.bits = 1024;
        info.hashFlags = 0x20000;
        info.publicKey = publicKey;
        info.publicKeyLength = sizeof publicKey;
    }
};

}  // namespace signe2e
