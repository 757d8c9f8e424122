// Feeds arbitrary key replies to the HID and CCID response readers: a complete response never
// exceeds the caller's capacity, and nothing is read or written outside the packets and buffers.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "CcidMessages.h"
#include "DevSockTrace.h"
#include "HidFrames.h"

using namespace UlvexUsb;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_DevSockTrace.m_level = 0;  // the failure lines would only fill the log
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const unsigned capacity = (data[0] << 8) | data[1];
    const unsigned chunk = data[2];
    data += 3;
    size -= 3;

    // HID: packets of up to 64 bytes (chunk gives the first packet's length), each in a buffer of
    // its exact size.
    HidResponseReader hid(capacity);
    for (size_t pos = 0, n = chunk % 65; pos < size; pos += n, n = 64) {
        n = std::min(n, size - pos);
        std::vector<uint8_t> packet(data + pos, data + pos + n);
        const int rv = hid.Feed(packet.data(), static_cast<int>(n));
        if (rv == 0) {
            if (hid.Data().size() > capacity) std::abort();
            if (hid.IsBusy()) {
                hid.Reset();
                continue;
            }
            break;
        }
        if (rv < 0) break;
        if (n == 0) break;
    }

    // CCID: the same bytes as reads of `chunk` bytes (at least 1), bounded by the reader's room.
    CcidResponseReader ccid(capacity);
    const size_t step = chunk ? chunk : 1;
    for (size_t pos = 0; pos < size && ccid.Room() > 0; pos += step) {
        const size_t n = std::min({step, size - pos, static_cast<size_t>(ccid.Room())});
        std::memcpy(ccid.Space(), data + pos, n);
        const int rv = ccid.Received(static_cast<unsigned>(n));
        if (rv == 0) {
            if (ccid.Length() > capacity || ccid.Length() > kCcidBuffer - kCcidHeader) std::abort();
            break;
        }
        if (rv < 0) break;
        if (n < step) break;
    }
    return 0;
}
