// The device-event record of the monitor's event ring, as the monitor and its clients exchange it.
#pragma once
#include <cstddef>
#include <cstdint>

// Event types.
enum : uint32_t {
    SLOT_DEVICEARRIVAL = 1,  // the monitor opened a slot
    SLOT_DEVICEREMOVE = 2,   // the monitor freed a slot
    DATA_INITTOKEN = 5,      // appended by clients: a key was initialised
    DATA_ADDCERT = 101,      // appended by clients: a certificate or key pair was written
    DATA_DELCERT = 102,      // appended by clients: a certificate was deleted
};

#pragma pack(push, 1)
// 332 bytes, little-endian. Offset: the ring position after this record, written when it is
// delivered. Bytes 16..331 are 0 in every record the system writes.
struct _ULVEX_EVENT_INFO {
    uint32_t type;
    uint32_t reserved;
    uint32_t offset;
    uint32_t slotId;
    uint8_t data[316];
};
#pragma pack(pop)

static_assert(sizeof(_ULVEX_EVENT_INFO) == 332, "event record size");
static_assert(offsetof(_ULVEX_EVENT_INFO, offset) == 8, "offset field");
static_assert(offsetof(_ULVEX_EVENT_INFO, slotId) == 12, "slot field");
