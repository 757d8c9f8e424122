// Frames of the monitor's control socket, shared by the monitor and its clients.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

enum MESSAGE_TYPE : uint8_t {
    ULVEX_MSG_DEVICE_ENUM = 0,
    ULVEX_MSG_DEVICE_EXIST = 1,
    ULVEX_MSG_UKEYCOMMING = 2,
    ULVEX_MSG_UKEYREMOVE = 3,
    ULVEX_MSG_REQUEST = 4,
    ULVEX_MSG_REPLY = 5,
    ULVEX_MSG_APPEND = 6,
    ULVEX_MSG_GETOFFSET = 7,
    ULVEX_MSG_NOEVENT = 8,
    ULVEX_MSG_TEST1 = 9,
    ULVEX_MSG_TEST2 = 16,
};

namespace monitor {

// A request is [type][payload length u16 big-endian][payload]. The monitor cuts the byte stream
// into requests by that length; none is longer than an APPEND (3 + 332 bytes).
enum : size_t { kRequestHeader = 3, kMaxRequest = 335 };
// REQUEST payload: filter u32 BE, mode u8, offset u32 BE.
enum : size_t { kRequestPayload = 9 };

// The 6-byte error reply [code u32 big-endian] FF FF that both sockets send, and its codes.
enum : uint32_t {
    kErrBadRequest = 0xE0110001,   // unknown type, over-long or incomplete frame, refused APPEND
    kErrPeerRefused = 0xE0110070,  // the peer is not allowed, or may not send that message
    kErrBusy = 0xE0110071,         // too many connections, or a key's socket stayed taken too long
};
std::vector<uint8_t> ErrorReply(uint32_t code);
// Whether reply is that error reply; its code goes to *code.
bool IsErrorReply(const uint8_t* reply, size_t length, uint32_t* code);

// Cuts a control connection's byte stream into request frames by their length field.
class CFrameReader {
public:
    enum class Status { Frame, NeedMore, TooLong };
    // Takes the bytes of one read.
    void Append(const uint8_t* data, size_t length) { m_held.insert(m_held.end(), data, data + length); }
    // Frame: the next whole request moves to *frame. NeedMore: no whole request is held (Pending
    // tells whether part of one is). TooLong: the held request's length is above kMaxRequest; the
    // stream cannot be cut any further.
    Status Next(std::vector<uint8_t>* frame);
    bool Pending() const { return !m_held.empty(); }

private:
    std::vector<uint8_t> m_held;
};

// [type][payload length + 2, u16 big-endian][payload][90 00].
std::vector<uint8_t> BuildReply(uint8_t type, const uint8_t* payload, size_t length);
// [type][length u16 big-endian][payload], as clients and the hotplug thread send it.
std::vector<uint8_t> BuildRequest(uint8_t type, const uint8_t* payload, size_t length);

}  // namespace monitor
