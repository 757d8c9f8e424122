// Feeds one transport's device-side framing a sequence of host writes (a length byte, then that
// many bytes); the first byte picks the transport and arms faults. Every message the device
// queues must have its transport's shape.
#include <cstddef>
#include <cstdint>

#include "usb/Framing.h"
#include "usb/HidFraming.h"

using namespace keysim;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static const TransportClass kinds[] = {TransportClass::Hid, TransportClass::BulkOnly, TransportClass::Ccid};
    const TransportClass t = kinds[data[0] % 3];
    auto framing = Framing::create(t);
    Faults faults;
    faults.hidBusy = (data[0] >> 2) & 1;
    faults.ccidTimeExtensions = (data[0] >> 3) & 1;
    faults.badCsw = (data[0] >> 4) & 1;
    if (data[0] & 0x20) faults.announcedLength = 300;
    const bool hold = data[0] & 0x40;
    std::deque<Bytes> in;
    auto respond = [&](const Bytes& apdu) -> std::optional<Bytes> {
        if (hold) return std::nullopt;
        Bytes r(apdu.rbegin(), apdu.rend());
        r.push_back(0x90);
        r.push_back(0x00);
        return r;
    };
    for (size_t pos = 1; pos < size;) {
        const size_t n = data[pos++];
        const size_t take = n < size - pos ? n : size - pos;
        framing->hostWrote(Bytes(data + pos, data + pos + take), respond, faults, in);
        pos += take;
        for (const Bytes& m : in) {
            if (t == TransportClass::Hid && m.size() != kPacketSize) __builtin_trap();
            if (t == TransportClass::Ccid && m.size() < 10) __builtin_trap();
        }
        in.clear();
    }
    return 0;
}
