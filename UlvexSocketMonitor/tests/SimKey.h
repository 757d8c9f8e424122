// Test fixture: a private root with the simulated bus served in this process, whose keys are real
// simulated cards that a test can configure and whose replies it can alter, reached by the
// monitor's code through the libusb stand-in.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "QbxString.h"
#include "TestRoot.h"
#include "bus/BusClient.h"
#include "bus/BusServer.h"
#include "card/Card.h"

namespace monitortest {

using Bytes = std::vector<uint8_t>;
using keysim::TransportClass;

// A card behind a key; alter, when set, may replace any reply the card gives (command as sent
// on the bus, the card's reply) and returns the reply to send.
class SimCard : public keysim::bus::KeyBackend {
public:
    explicit SimCard(const keysim::CardConfig& config) : card(config) {}
    Bytes transmit(const Bytes& apdu) override;
    void endSession() override { card.endSession(); }
    void press() override { card.press(); }
    void refuse() override { card.refuse(); }
    void expire() override { card.expire(); }
    void setButtonPolicy(keysim::ButtonPolicy p) override { card.setButtonPolicy(p); }
    std::vector<keysim::LogEntry> log() const override { return card.log(); }
    void clearLog() override { card.clearLog(); }

    void setAlter(std::function<Bytes(const Bytes&, Bytes)> f);
    // Answers the inner command inside the session's envelope with innerReply (data and status
    // word) instead of the card. Reads the session key as the host's handshake delivers it, from
    // the card's own key 0x1B in its state folder, so the card needs a stateDir.
    void setInnerReply(const Bytes& command, const Bytes& innerReply);
    // The commands the card carried out, with INS equal to ins (0 = all).
    std::vector<keysim::LogEntry> commands(uint8_t ins = 0) const;

    keysim::Card card;

private:
    mutable std::mutex m_mutex;
    std::function<Bytes(const Bytes&, Bytes)> m_alter;
    Bytes m_innerCommand, m_innerReply;
    Bytes m_sessionKey;  // as the host holds it, once a handshake was seen
    uint8_t m_sessionType = 1;
};

class SimBus : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    struct Key {
        keysim::bus::KeyInfo info;
        std::shared_ptr<SimCard> card;
        QBX::CStringT name;  // the monitor's device name, built here from the bus's own report
    };
    // Plugs a key with the card configuration given (serial, buffer, key type...).
    Key plug(TransportClass transport = TransportClass::Hid, keysim::CardConfig config = {},
             std::vector<uint8_t> ports = {});
    void unplug(const Key& key) { m_client->unplug(key.info.id); }

    std::unique_ptr<ulvex::test::TestRoot> m_root;
    std::unique_ptr<keysim::bus::BusServer> m_server;
    std::unique_ptr<keysim::bus::BusClient> m_client;

private:
    std::mutex m_mutex;
    keysim::CardConfig m_next;
    std::shared_ptr<SimCard> m_made;
};

// The monitor's device name of a key, built from what the bus reports (vendor, product, bus,
// address, port path), independently of the monitor's own code.
std::string deviceName(const keysim::bus::KeyInfo& key);
Bytes ok(Bytes data = {});
Bytes selectCmd(uint16_t fid);
Bytes readCmd(uint16_t offset, unsigned length);
Bytes updateCmd(uint16_t offset, const Bytes& data);
std::string hex(const Bytes& b);
// The block of a user PIN verification (00 82 00 00 10) for that challenge, as a key with that
// serial number checks it: two-key 3DES-ECB under the first 16 bytes of SHA-1(PIN, 10 serial bytes).
Bytes userPinProof(const Bytes& challenge, const std::string& pin = "12345678",
                   const std::string& serial = "HVR0000000000001");

}  // namespace monitortest
