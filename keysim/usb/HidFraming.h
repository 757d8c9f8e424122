// HID framing: 64-byte packets [length bits 8-12 | last flag][length low][sequence][count][data...].
#pragma once
#include "usb/Framing.h"

namespace keysim {

class HidFraming : public Framing {
public:
    static constexpr unsigned kDataPerPacket = 60;
    static constexpr unsigned kMaxCommand = 8191;     // 13 length bits in a command
    static constexpr unsigned kMaxResponse = 0x7FFF;  // 15 length bits in a response
    static constexpr uint8_t kBusy = 0x60;

    int hostWrote(const Bytes& data, const Respond& respond, Faults& faults, std::deque<Bytes>& in) override;
    void reset() override;

    // The packets of one response (exposed for the busy answer and for tests).
    static std::deque<Bytes> packets(const Bytes& response, int announced = -1, int firstCount = -1, int firstSeq = -1);

private:
    Bytes m_command;
    unsigned m_total = 0;
    unsigned m_nextSeq = 0;
    bool m_started = false;
};

}  // namespace keysim
