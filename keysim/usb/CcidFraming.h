// CCID framing: PC_to_RDR_XfrBlock messages in, RDR_to_PC_DataBlock messages out, with optional
// time-extension notices (length 0) before an answer.
#pragma once
#include "usb/Framing.h"

namespace keysim {

class CcidFraming : public Framing {
public:
    static constexpr size_t kHeader = 10;
    static constexpr uint32_t kMaxData = 8096;  // dwMaxCCIDMessageLength 8106 less the header
    static constexpr uint8_t kXfrBlock = 0x6F;
    static constexpr uint8_t kDataBlock = 0x80;
    static constexpr uint8_t kSlotStatus = 0x81;

    int hostWrote(const Bytes& data, const Respond& respond, Faults& faults, std::deque<Bytes>& in) override;
    void reset() override;

    static Bytes message(uint8_t type, uint8_t seq, uint8_t status, uint8_t error, const Bytes& data, int announced = -1);

private:
    Bytes m_buffer;
};

}  // namespace keysim
