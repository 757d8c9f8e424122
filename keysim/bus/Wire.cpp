/*
 * Packs fields into message bodies, unpacks them, and moves the bodies over a Unix stream socket.
 * A sender fills a WireWriter and passes its data to sendFrame; the other end gets the body from
 * recvFrame and reads it with a WireReader in the same field order. Malformed fields throw
 * WireError, while socket failures come back as false or -1.
 */
#include "bus/Wire.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace keysim {
namespace bus {

WireWriter& WireWriter::u8(uint8_t v) {
    m_data.push_back(v);
    return *this;
}
// Low byte first: 0x1780 is stored as 80 17.
WireWriter& WireWriter::u16(uint16_t v) {
    m_data.push_back(v & 0xFF);
    m_data.push_back(v >> 8);
    return *this;
}
WireWriter& WireWriter::u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) m_data.push_back((v >> (8 * i)) & 0xFF);
    return *this;
}
WireWriter& WireWriter::bytes(const Bytes& v) {
    u32(static_cast<uint32_t>(v.size()));
    m_data.insert(m_data.end(), v.begin(), v.end());
    return *this;
}
WireWriter& WireWriter::str(const std::string& v) { return bytes(Bytes(v.begin(), v.end())); }

// m_pos never passes the end, so the subtraction cannot wrap, whereas m_pos + n could for a huge
// n.
void WireReader::need(size_t n) const {
    if (m_data.size() - m_pos < n) throw WireError("truncated bus message");
}
uint8_t WireReader::u8() {
    need(1);
    return m_data[m_pos++];
}
uint16_t WireReader::u16() {
    need(2);
    uint16_t v = m_data[m_pos] | (m_data[m_pos + 1] << 8);
    m_pos += 2;
    return v;
}
uint32_t WireReader::u32() {
    need(4);
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(m_data[m_pos + i]) << (8 * i);
    m_pos += 4;
    return v;
}
Bytes WireReader::bytes() {
    const uint32_t n = u32();
    // Checked before the copy, so a length field larger than the rest of the message throws
    // instead of reading past it.
    need(n);
    Bytes v(m_data.begin() + m_pos, m_data.begin() + m_pos + n);
    m_pos += n;
    return v;
}
std::string WireReader::str() {
    Bytes b = bytes();
    return std::string(b.begin(), b.end());
}

namespace {

bool sendAll(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
        ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

bool recvAll(int fd, uint8_t* p, size_t n) {
    while (n > 0) {
        ssize_t r = ::recv(fd, p, n, 0);
        if (r < 0 && errno == EINTR) continue;
        // 0 means the peer closed the connection, even if that happens in the middle of a frame.
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

}  // namespace

bool sendFrame(int fd, const Bytes& body) {
    if (body.size() > kMaxFrame) return false;
    Bytes frame;
    frame.reserve(4 + body.size());
    for (int i = 0; i < 4; ++i) frame.push_back((body.size() >> (8 * i)) & 0xFF);
    frame.insert(frame.end(), body.begin(), body.end());
    return sendAll(fd, frame.data(), frame.size());
}

bool recvFrame(int fd, Bytes& body) {
    uint8_t len[4];
    if (!recvAll(fd, len, 4)) return false;
    // The top byte is widened before its shift, since a value of 0x80 or more shifted by 24 would
    // not fit in an int.
    const uint32_t n = len[0] | (len[1] << 8) | (len[2] << 16) | (static_cast<uint32_t>(len[3]) << 24);
    if (n > kMaxFrame) return false;
    body.resize(n);
    return n == 0 || recvAll(fd, body.data(), n);
}

int connectUnix(const std::string& path) {
    sockaddr_un addr{};
    // The terminating zero needs a place too, so a path exactly as long as sun_path is refused.
    if (path.size() >= sizeof(addr.sun_path)) return -1;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int rc;
    do {
        rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace bus
}  // namespace keysim
