// The bus's card behind a key: the simulated card itself, and the bus's device CA.
#pragma once
#include <atomic>
#include <memory>
#include <string>

#include "DeviceCa.h"
#include "bus/KeyBackend.h"

namespace keysim {
namespace bus {

// The device CA of one bus run, made at its start-up: kept in <stateRoot>/device-ca when the bus
// keeps the keys' state (so kept keys still chain to it), else made for this run. Its certificate
// is written, PEM, to deviceCaPath(). Throws std::runtime_error when either cannot be written.
std::shared_ptr<const DeviceCa> startDeviceCa(const std::string& stateRoot);
// $ULVEX_ROOT/tmp/.keysim-device-ca.pem
std::string deviceCaPath();

class CardBackend : public KeyBackend {
public:
    CardBackend(const KeySpec& spec, std::shared_ptr<const DeviceCa> ca);
    Bytes transmit(const Bytes& apdu) override;
    void endSession() override { m_card.endSession(); }
    void press() override { m_card.press(); }
    void refuse() override { m_card.refuse(); }
    void expire() override { m_card.expire(); }
    void setButtonPolicy(ButtonPolicy policy) override { m_card.setButtonPolicy(policy); }
    std::vector<LogEntry> log() const override { return m_card.log(); }
    std::vector<Bytes> sessionSecrets() const override { return m_card.sessionSecrets(); }
    void clearLog() override { m_card.clearLog(); }
    uint16_t typePin(const std::string& pin) override { return m_card.typePin(pin); }
    void powerOff() override { m_card.reset(); }
    uint64_t busyNanos() const override { return m_busyNanos; }

private:
    Card m_card;
    std::atomic<uint64_t> m_busyNanos{0};
};

}  // namespace bus
}  // namespace keysim
