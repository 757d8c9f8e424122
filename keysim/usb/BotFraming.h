// Bulk-only framing with the key's vendor operations: a CBW with operation 0xF1 and the command
// bytes, then a CBW with operation 0xF2 for the response (2-byte length in front); each answered by a CSW.
#pragma once
#include <optional>

#include "usb/Framing.h"

namespace keysim {

class BotFraming : public Framing {
public:
    static constexpr uint32_t kCbwSignature = 0x43425355;  // "USBC"
    static constexpr uint32_t kCswSignature = 0x53425355;  // "USBS"
    static constexpr uint8_t kOpSend = 0xF1;
    static constexpr uint8_t kOpReceive = 0xF2;

    int hostWrote(const Bytes& data, const Respond& respond, Faults& faults, std::deque<Bytes>& in) override;
    void reset() override;

    static Bytes csw(uint32_t tag, uint32_t residue, uint8_t status, bool badSignature = false);

private:
    enum class Phase { Command, DataOut };
    int onCbw(const Bytes& cbw, Faults& faults, std::deque<Bytes>& in);
    static void queueCsw(uint32_t tag, uint32_t residue, uint8_t status, Faults& faults, std::deque<Bytes>& in);

    Phase m_phase = Phase::Command;
    uint32_t m_tag = 0;
    uint32_t m_expected = 0;
    Bytes m_command;
    std::optional<Bytes> m_response;  // answer to the last F1, waiting for its F2
    bool m_answered = false;          // the last F1 completed (even if its answer is held)
};

}  // namespace keysim
