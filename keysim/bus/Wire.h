// Messages of the simulated bus: length-prefixed frames over a Unix stream socket, and the writer
// and reader of their little-endian fields. Shared by the daemon, its client and the libusb stand-in.
#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace keysim {
namespace bus {

using Bytes = std::vector<uint8_t>;

struct WireError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class WireWriter {
public:
    WireWriter& u8(uint8_t v);
    WireWriter& u16(uint16_t v);
    WireWriter& u32(uint32_t v);
    WireWriter& i32(int32_t v) { return u32(static_cast<uint32_t>(v)); }
    WireWriter& bytes(const Bytes& v);  // u32 length, then the bytes
    WireWriter& str(const std::string& v);
    const Bytes& data() const { return m_data; }

private:
    Bytes m_data;
};

// Reads fields in order; throws WireError when the message is shorter than its fields say.
class WireReader {
public:
    explicit WireReader(const Bytes& data) : m_data(data) {}
    uint8_t u8();
    uint16_t u16();
    uint32_t u32();
    int32_t i32() { return static_cast<int32_t>(u32()); }
    Bytes bytes();
    std::string str();
    bool atEnd() const { return m_pos == m_data.size(); }

private:
    void need(size_t n) const;
    const Bytes& m_data;
    size_t m_pos = 0;
};

constexpr uint32_t kMaxFrame = 1u << 20;

// One frame: u32 length (little-endian) then the body. Both handle partial transfers and EINTR,
// never raise SIGPIPE, and return false when the peer is gone or the frame is over kMaxFrame.
bool sendFrame(int fd, const Bytes& body);
bool recvFrame(int fd, Bytes& body);

// A connected Unix stream socket to path, or -1.
int connectUnix(const std::string& path);

}  // namespace bus
}  // namespace keysim
