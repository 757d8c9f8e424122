// Arbitrary request bytes from a few connections, cut into frames by the control socket's frame
// reader, into the control dispatch with a slot table that opens most names; every frame sent must
// be a well-formed reply or the 6-byte error reply.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "ControlDispatch.h"
#include "monitor_FakeSlots.h"

namespace {

struct Channel : IReplyChannel {
    bool Send(int fd, const std::vector<uint8_t>& frame) override {
        if (fd < 0 || fd > 3) std::abort();
        const bool error = frame.size() == 6 && frame[0] == 0xE0 && frame[1] == 0x11 && frame[4] == 0xFF && frame[5] == 0xFF;
        if (error) return fd != 3;
        if (frame.size() < 5 || frame.size() > 1024 + 5) std::abort();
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
    monitor::CFrameReader readers[4];
    // [u8 connection and peer][u8 length][length bytes] ...
    size_t i = 0;
    while (i + 2 <= size) {
        const int fd = data[i] & 3;
        const uid_t peer = (data[i] & 4) ? 1000 : 0;
        size_t n = data[i + 1] * 5;
        i += 2;
        if (n > size - i) n = size - i;
        if (data[i - 2] & 8) {
            dispatch.OnDisconnect(fd);
            readers[fd] = monitor::CFrameReader();
        } else {
            readers[fd].Append(data + i, n);
            std::vector<uint8_t> frame;
            monitor::CFrameReader::Status status;
            while ((status = readers[fd].Next(&frame)) == monitor::CFrameReader::Status::Frame) {
                if (frame.size() > monitor::kMaxRequest) std::abort();
                if (dispatch.OnRequest(fd, peer, frame.data(), frame.size()) == CControlDispatch::Outcome::Drop)
                    dispatch.OnDisconnect(fd);
            }
            if (status == monitor::CFrameReader::Status::TooLong) {  // the server closes such a connection
                dispatch.OnDisconnect(fd);
                readers[fd] = monitor::CFrameReader();
            }
        }
        i += n;
    }
    return 0;
}
