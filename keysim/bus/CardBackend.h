// The bus's card behind a key: the simulated card itself.
#pragma once
#include "bus/KeyBackend.h"

namespace keysim {
namespace bus {

class CardBackend : public KeyBackend {
public:
    explicit CardBackend(const KeySpec& spec);
    Bytes transmit(const Bytes& apdu) override { return m_card.transmit(apdu); }
    void endSession() override { m_card.endSession(); }
    void press() override { m_card.press(); }
    void refuse() override { m_card.refuse(); }
    void expire() override { m_card.expire(); }
    void setButtonPolicy(ButtonPolicy policy) override { m_card.setButtonPolicy(policy); }
    std::vector<LogEntry> log() const override { return m_card.log(); }
    void clearLog() override { m_card.clearLog(); }
    uint16_t typePin(const std::string& pin) override { return m_card.typePin(pin); }
    void powerOff() override { m_card.reset(); }

private:
    Card m_card;
};

}  // namespace bus
}  // namespace keysim
