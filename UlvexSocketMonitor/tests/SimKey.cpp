/*
 * Gives tests simulated cards on an in-process bus, together with builders for the commands and
 * values they compare against. SimBus::plug leaves a card configuration for the server's factory,
 * which builds a SimCard from it, and plug then hands that card to the test. SimCard::transmit may
 * answer an enveloped command itself; otherwise it asks the card and lets the alter function
 * replace the reply. An inner reply has to be set before the session handshake, because transmit
 * picks up the session key only while one is set.
 */
#include "SimKey.h"

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <cstdio>
#include <fstream>
#include <iterator>

namespace monitortest {

namespace {

// One-shot EVP cipher by name (ECB, no IV); padding on or off. Empty on failure.
Bytes evp(const char* name, const Bytes& key, const Bytes& in, bool encrypt, bool padding) {
    // Single DES lives in the legacy provider, which the host's crypto layer has loaded by the
    // time it sends an envelope; without it the fetch fails and so does the test.
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, name, nullptr);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // Padding can add a whole block (16 bytes in become 32 with AES), so the output needs more
    // room than the input.
    Bytes out(in.size() + 32);
    int n = 0, m = 0;
    const bool ok = cipher && ctx && EVP_CipherInit_ex(ctx, cipher, nullptr, key.data(), nullptr, encrypt ? 1 : 0) &&
                    EVP_CIPHER_CTX_set_padding(ctx, padding ? 1 : 0) &&
                    EVP_CipherUpdate(ctx, out.data(), &n, in.data(), int(in.size())) &&
                    EVP_CipherFinal_ex(ctx, out.data() + n, &m);
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
    if (!ok) return {};
    out.resize(size_t(n + m));
    return out;
}

const char* envelopeCipher(uint8_t type) { return type ? "AES-128-ECB" : "DES-ECB"; }

}  // namespace

Bytes SimCard::transmit(const Bytes& apdu) {
    std::function<Bytes(const Bytes&, Bytes)> alter;
    Bytes innerCommand, innerReply, sessionKey;
    uint8_t type;
    {
        // The settings are copied under the lock and used after its release, so alter runs
        // unlocked and may itself call setAlter without a deadlock.
        std::lock_guard<std::mutex> lock(m_mutex);
        alter = m_alter;
        innerCommand = m_innerCommand;
        innerReply = m_innerReply;
        sessionKey = m_sessionKey;
        type = m_sessionType;
    }
    if (!innerCommand.empty() && sessionKey.size() == 16 && apdu.size() > 7 && apdu[0] == 0xE0 && apdu[1] == 0xFE) {
        // The payload starts at byte 7, after four header and three length bytes. Type 0 uses only
        // the first 8 of the 16 session key bytes, as a single DES key.
        const Bytes key(sessionKey.begin(), sessionKey.begin() + (type ? 16 : 8));
        const Bytes inner = evp(envelopeCipher(type), key, Bytes(apdu.begin() + 7, apdu.end()), false, true);
        // A match is answered here, so the card does not log it and alter does not see it. A
        // failed decryption gives an empty value, which cannot equal the non-empty command, and
        // the envelope goes on to the card.
        if (inner == innerCommand) return ok(evp(envelopeCipher(type), key, innerReply, true, true));
    }
    Bytes reply = card.transmit(apdu);
    // The 20 reply bytes are one that is not read here, the session type, the 16-byte wrapped key
    // and the status word.
    if (!innerCommand.empty() && apdu.size() == 7 + 128 && apdu[0] == 0xE0 && apdu[1] == 0xFD && reply.size() == 20) {
        // The host's local key from its RSA block, then the session key it unwraps.
        std::ifstream f(card.config().stateDir + "/KEY_1B", std::ios::binary);
        const Bytes der((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        const unsigned char* p = der.data();
        EVP_PKEY* pkey = d2i_AutoPrivateKey(nullptr, &p, long(der.size()));
        EVP_PKEY_CTX* ctx = pkey ? EVP_PKEY_CTX_new(pkey, nullptr) : nullptr;
        // OpenSSL wants room for the full RSA block (128 bytes here) even though only 16 bytes
        // come out; n then holds the real length.
        Bytes local(256);
        size_t n = local.size();
        if (ctx && EVP_PKEY_decrypt_init(ctx) > 0 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) > 0 &&
            EVP_PKEY_decrypt(ctx, local.data(), &n, apdu.data() + 7, 128) > 0 && n == 16) {
            local.resize(16);
            const uint8_t t = reply[1];
            const Bytes wrapped(reply.begin() + 2, reply.begin() + 18);
            const Bytes key = evp(t ? "AES-128-ECB" : "DES-EDE-ECB", local, wrapped, false, false);
            std::lock_guard<std::mutex> lock(m_mutex);
            // A failed unwrapping stores an empty key, and the 16-byte check at the top then
            // leaves envelopes to the card.
            m_sessionKey = key;
            m_sessionType = t;
        }
        EVP_PKEY_CTX_free(ctx);
        EVP_PKEY_free(pkey);
    }
    return alter ? alter(apdu, reply) : reply;
}

void SimCard::setInnerReply(const Bytes& command, const Bytes& innerReply) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_innerCommand = command;
    m_innerReply = innerReply;
}

void SimCard::setAlter(std::function<Bytes(const Bytes&, Bytes)> f) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_alter = std::move(f);
}

std::vector<keysim::LogEntry> SimCard::commands(uint8_t ins) const {
    std::vector<keysim::LogEntry> out;
    for (const auto& e : card.log())
        if (ins == 0 || (e.command.size() > 1 && e.command[1] == ins)) out.push_back(e);
    return out;
}

void SimBus::SetUp() {
    m_root = std::make_unique<ulvex::test::TestRoot>();
    m_server = std::make_unique<keysim::bus::BusServer>(keysim::bus::socketPath(), [this](const keysim::bus::KeySpec& s) {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Everything comes from the configuration plug left in m_next, except serial and custom
        // id, which are taken from the spec the server passes in.
        keysim::CardConfig c = m_next;
        c.serial = s.serial;
        c.customId = s.customId;
        m_made = std::make_shared<SimCard>(c);
        return m_made;
    });
    m_server->start();
    m_client = std::make_unique<keysim::bus::BusClient>();
}

// Takes things down in reverse order of SetUp: the client goes before its server, and the root
// last.
void SimBus::TearDown() {
    m_client.reset();
    if (m_server) m_server->stop();
    m_server.reset();
    m_root.reset();
}

SimBus::Key SimBus::plug(TransportClass transport, keysim::CardConfig config, std::vector<uint8_t> ports) {
    {
        // The lock ends before m_client->plug, because the factory takes the same mutex while that
        // call is being served.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_next = config;
    }
    keysim::bus::KeySpec spec;
    spec.transport = transport;
    spec.serial = config.serial == keysim::CardConfig().serial ? "" : config.serial;
    spec.customId = config.customId;
    spec.ports = ports;
    Key key;
    key.info = m_client->plug(spec);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        key.card = m_made;
    }
    const std::string name = deviceName(key.info);
    key.name = name.c_str();
    return key;
}

std::string deviceName(const keysim::bus::KeyInfo& k) {
    const auto& d = k.deviceDescriptor;
    // A USB device descriptor holds idProduct at bytes 10 and 11, low byte first: 34 12 gives
    // 1234. The last port is read below, so k.ports must not be empty.
    const unsigned product = d.size() >= 12 ? unsigned(d[10] | d[11] << 8) : 0;
    char text[64];
    std::snprintf(text, sizeof text, "1780-%04x-%d-%d-%d", product, k.busNumber, k.address, k.ports.back());
    std::string name = text;
    // The whole path follows the last port: ports {1, 2} end the name in "-2-1.2".
    for (size_t i = 0; i < k.ports.size(); i++) name += (i ? "." : "-") + std::to_string(k.ports[i]);
    return name;
}

Bytes ok(Bytes data) {
    data.insert(data.end(), {0x90, 0x00});
    return data;
}

Bytes selectCmd(uint16_t fid) { return {0x00, 0xA4, 0x00, 0x00, 0x02, uint8_t(fid >> 8), uint8_t(fid)}; }

Bytes readCmd(uint16_t offset, unsigned length) {
    Bytes c{0x00, 0xB0, uint8_t(offset >> 8), uint8_t(offset)};
    // Lengths from 256 take three bytes, a zero and then the length high byte first: 600 becomes
    // 00 02 58.
    if (length < 256)
        c.push_back(uint8_t(length));
    else
        c.insert(c.end(), {0x00, uint8_t(length >> 8), uint8_t(length)});
    return c;
}

Bytes updateCmd(uint16_t offset, const Bytes& data) {
    Bytes c{0x00, 0xD6, uint8_t(offset >> 8), uint8_t(offset)};
    // Same length rule as readCmd: 235 bytes get the single byte EB, 384 bytes get 00 01 80.
    if (data.size() < 256)
        c.push_back(uint8_t(data.size()));
    else
        c.insert(c.end(), {0x00, uint8_t(data.size() >> 8), uint8_t(data.size())});
    c.insert(c.end(), data.begin(), data.end());
    return c;
}

std::string hex(const Bytes& b) {
    std::string s;
    char part[4];
    for (uint8_t x : b) {
        std::snprintf(part, sizeof part, "%02X ", x);
        s += part;
    }
    if (!s.empty()) s.pop_back();
    return s;
}

Bytes userPinProof(const Bytes& challenge, const std::string& pin, const std::string& serial) {
    // Only ten serial characters count: the default serial contributes "HVR0000000", so serials
    // that differ only after that give the same proof.
    const std::string hashed = pin + serial.substr(0, 10);
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(hashed.data()), hashed.size(), digest);
    Bytes out(challenge.size() + 16);
    int n = 0, m = 0;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_des_ede_ecb(), nullptr, digest, nullptr);
    // Without padding the challenge must be whole 8-byte blocks; 8 bytes in give 8 bytes out.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_EncryptUpdate(ctx, out.data(), &n, challenge.data(), int(challenge.size()));
    EVP_EncryptFinal_ex(ctx, out.data() + n, &m);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(size_t(n + m));
    return out;
}

}  // namespace monitortest
