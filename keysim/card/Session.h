// The encrypted command session: started by E0 FD with the host's RSA-wrapped local key, then
// every command travels inside the E0 FE envelope under the session key.
#pragma once
#include <cstdint>
#include <vector>

#include <openssl/evp.h>

namespace keysim {

class Session {
public:
    using Bytes = std::vector<uint8_t>;

    ~Session();

    bool on() const { return m_on; }
    uint8_t kid() const { return m_kid; }
    void end();

    // E0 FD: data = 1B 00 and the 128-byte block. Any call ends the session that was on; a good
    // one starts the next and gives [kid][type][wrapped session key]. Returns the status word.
    uint16_t start(EVP_PKEY* transportKey, const Bytes& data, uint8_t keyType, Bytes& reply);
    // E0 FE: checks and decrypts an envelope into the inner command APDU. Returns the status word.
    uint16_t open(uint8_t p1, uint8_t p2, const Bytes& ciphertext, Bytes& command) const;
    // The envelope's reply: the inner reply (data and status word) encrypted.
    Bytes seal(const Bytes& innerReply) const;
    // For a test's secrets check: every host key and session key of the sessions started so far
    // (this simulated key's memory only; no real key hands them out).
    const std::vector<Bytes>& revealed() const { return m_revealed; }

private:
    const char* cipher() const { return m_type ? "AES-128-ECB" : "DES-ECB"; }
    Bytes cipherKey() const;

    bool m_on = false;
    uint8_t m_kid = 0;   // of the current (or last) session
    uint8_t m_type = 1;  // 0: triple-DES wrapping, single-DES envelope; else AES-128
    uint8_t m_key[16] = {};
    std::vector<Bytes> m_revealed;
};

}  // namespace keysim
