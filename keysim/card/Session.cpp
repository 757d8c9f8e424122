/*
 * Keeps one session key at a time and runs the command envelope with it. start() decrypts the
 * host's 16-byte key with the RSA pair, draws a random session key and returns it encrypted under
 * the host's; after that open() decrypts commands and seal() encrypts replies. open() refuses
 * until start() has succeeded. end() wipes the key but keeps m_kid, so numbering carries on into
 * the next session.
 */
#include "Session.h"

#include <openssl/crypto.h>

#include "CardCrypto.h"
#include "StatusWords.h"

namespace keysim {

Session::~Session() {
    end();
    for (Bytes& b : m_revealed) OPENSSL_cleanse(b.data(), b.size());
}

void Session::end() {
    m_on = false;
    OPENSSL_cleanse(m_key, sizeof m_key);
}

Session::Bytes Session::cipherKey() const {
    // Type 0 uses only the first 8 of the 16 key bytes, since its envelope is single DES.
    return m_type ? Bytes(m_key, m_key + 16) : Bytes(m_key, m_key + 8);
}

uint16_t Session::start(EVP_PKEY* transportKey, const Bytes& data, uint8_t keyType, Bytes& reply) {
    end();
    // 0x82 is 130: the two prefix bytes and the 128-byte RSA block.
    if (data.size() != 0x82) return sw::kWrongLength;
    if (data[0] != 0x1B || data[1] != 0x00) return sw::kReferenceNotFound;
    Bytes local;
    const Bytes block(data.begin() + 2, data.end());
    if (!crypto::rsaDecryptPkcs1(transportKey, block, local) || local.size() != 16) {
        OPENSSL_cleanse(local.data(), local.size());
        return sw::kWrongData;
    }
    Bytes key = crypto::randomBytes(16);
    Bytes wrapped;
    const bool ok = crypto::ecb(keyType ? "AES-128-ECB" : "DES-EDE-ECB", local, key, true, false, wrapped);
    if (!ok) {
        OPENSSL_cleanse(local.data(), local.size());
        OPENSSL_cleanse(key.data(), key.size());
        return sw::kConditionsNotSatisfied;
    }
    m_type = keyType;
    // Runs 1 to 0xFF and then back to 1, so no started session has number 0.
    m_kid = uint8_t(m_kid == 0xFF ? 1 : m_kid + 1);
    std::copy(key.begin(), key.end(), m_key);
    m_revealed.push_back(local);
    m_revealed.push_back(cipherKey());
    OPENSSL_cleanse(local.data(), local.size());
    OPENSSL_cleanse(key.data(), key.size());
    m_on = true;
    reply = {m_kid, m_type};
    reply.insert(reply.end(), wrapped.begin(), wrapped.end());
    return sw::kOk;
}

uint16_t Session::open(uint8_t p1, uint8_t p2, const Bytes& ciphertext, Bytes& command) const {
    if (!m_on) return sw::kConditionsNotSatisfied;
    if (p1 != 0x00) return sw::kWrongP1P2;
    if (p2 != m_kid) return sw::kSecureMessagingWrong;
    const size_t block = m_type ? 16 : 8;
    // 24 bytes pass under DES (three blocks of 8) but not under AES, whose block is 16.
    if (ciphertext.empty() || ciphertext.size() % block) return sw::kSecureMessagingWrong;
    Bytes key = cipherKey();
    const bool ok = crypto::ecb(cipher(), key, ciphertext, false, true, command);
    OPENSSL_cleanse(key.data(), key.size());
    return ok ? sw::kOk : sw::kSecureMessagingWrong;
}

Session::Bytes Session::seal(const Bytes& innerReply) const {
    Bytes key = cipherKey();
    Bytes out;
    crypto::ecb(cipher(), key, innerReply, true, true, out);
    OPENSSL_cleanse(key.data(), key.size());
    return out;
}

}  // namespace keysim
