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

// A request is [type][payload length u16 big-endian][payload]; the monitor reads one request per
// read of at most kMaxRequest bytes and does not look at the length field.
enum : size_t { kRequestHeader = 3, kMaxRequest = 1024 };
// REQUEST payload: filter u32 BE, mode u8, offset u32 BE.
enum : size_t { kRequestPayload = 9 };

// [type][payload length + 2, u16 big-endian][payload][90 00].
std::vector<uint8_t> BuildReply(uint8_t type, const uint8_t* payload, size_t length);
// [type][length u16 big-endian][payload], as clients and the hotplug thread send it.
std::vector<uint8_t> BuildRequest(uint8_t type, const uint8_t* payload, size_t length);

}  // namespace monitor
