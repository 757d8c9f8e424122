// Arbitrary request bytes from a few connections into the control dispatch, with a slot table that
// opens every name; every frame sent must be a well-formed reply.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "ControlDispatch.h"
#include "monitor_FakeSlots.h"

namespace {

struct Channel : IReplyChannel {
    bool Send(int fd, const std::vector<uint8_t>& frame) override {
        if (fd < 0 || fd > 3 || frame.size() < 5 || frame.size() > 1024 + 5) std::abort();
        const size_t declared = (size_t(frame[1]) << 8) | frame[2];
        if (declared + 3 != frame.size() || frame[frame.size() - 2] != 0x90 || frame.back() != 0) std::abort();
        return fd != 3;  // connection 3 never reads
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CEventStorage events;
    FakeSlots slots;
    slots.failOpen = [](const std::string& name) { return name.size() % 3 == 0; };  // some keys fail to open
    Channel channel;
    CControlDispatch dispatch(events, slots, channel, [] {}, [](uid_t uid) { return uid == 0; });
    // [u8 connection and peer][u8 length][length bytes] ...
    size_t i = 0;
    while (i + 2 <= size) {
        const int fd = data[i] & 3;
        const uid_t peer = (data[i] & 4) ? 1000 : 0;
        size_t n = data[i + 1] * 5;
        i += 2;
        if (n > size - i) n = size - i;
        if (data[i - 2] & 8)
            dispatch.OnDisconnect(fd);
        else if (dispatch.OnRequest(fd, peer, data + i, n) == CControlDispatch::Outcome::Drop)
            dispatch.OnDisconnect(fd);
        i += n;
    }
    return 0;
}
