// The device side of one transport's framing: turns what the host writes to the out endpoint into
// command APDUs and queues what the host will read from the in endpoint.
#pragma once
#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include "usb/Faults.h"
#include "usb/UsbTypes.h"

namespace keysim {

class Framing {
public:
    // Answers one complete command; nullopt when the key must not answer (held response).
    using Respond = std::function<std::optional<Bytes>(const Bytes& apdu)>;

    virtual ~Framing() = default;
    // One out transfer of the host. Returns kUsbOk, or kUsbPipe when the bytes break the framing
    // (the partial command is dropped). Messages for the host are appended to `in`, one transfer each.
    virtual int hostWrote(const Bytes& data, const Respond& respond, Faults& faults, std::deque<Bytes>& in) = 0;
    // Drops any partial command (interface released, device closed).
    virtual void reset() = 0;

    static std::unique_ptr<Framing> create(TransportClass transport);
};

}  // namespace keysim
