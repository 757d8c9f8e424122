// A key left as an enrolment leaves it, for tests of what comes after one: a key pair generated on
// the key, its container, private-key and public-key records, and a certificate for the pair issued
// by the stack's test CA, all written through the installed token library.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace ulvex {
namespace test {

class Stack;
struct PluggedKey;

enum class KeyAlgorithm { Rsa2048, Sm2 };

struct ProvisionedKey {
    KeyAlgorithm algorithm = KeyAlgorithm::Rsa2048;
    std::string container;              // the container name, "{XXXXXXXX-XXXX-xxxx}"
    uint32_t keyIndex = 0;              // the key pair's number on the key
    std::vector<uint8_t> publicKey;     // the RSA modulus, or the SM2 point X || Y
    std::string commonName;             // the certificate's CN: "<10-character serial>#$00" "10" or "00"
    std::vector<uint8_t> certificate;   // DER, issued by the stack's test CA
    std::string caCertificatePem;       // that CA's certificate
};

// Logs in with pin, generates the pair (key-pair type 1, usage 2), writes the container, private-key
// and public-key records (token-object flag 2; the private key without CKA_PRIVATE, under its key
// bit) and the certificate record (flag 10), then logs out and drops the token library's cached
// objects of the slot. The certificate's CN is the key's 10-character serial, "#$00", the algorithm
// digit ("1" RSA, "0" SM2) and "0". Throws std::runtime_error naming the step that failed.
ProvisionedKey provision(Stack& stack, const PluggedKey& key, KeyAlgorithm algorithm,
                         const std::string& pin = "12345678");

}  // namespace test
}  // namespace ulvex
