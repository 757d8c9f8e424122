// Requests, replies and events of the simulated bus. A request is [u8 op][fields]; every reply
// starts with an i32 status (a libusb error code, 0 for success). A Watch connection, after its
// reply, carries events [u8 event][KeyInfo] until it is closed.
#pragma once
#include <string>

#include "bus/Wire.h"

namespace keysim {
namespace bus {

enum class Op : uint8_t {
    Ping = 1,
    List,          // -> u32 n, KeyInfo x n
    Watch,         // -> u32 n, KeyInfo x n, then events
    Open,          // u32 id
    Close,         // u32 id
    Claim,         // u32 id, u8 interface
    Release,       // u32 id, u8 interface
    KernelActive,  // u32 id, u8 interface -> status is 0 or 1
    Detach,        // u32 id, u8 interface
    BulkOut,       // u32 id, u8 endpoint, u32 timeout ms, bytes -> u32 transferred
    BulkIn,        // u32 id, u8 endpoint, u32 timeout ms, u32 max -> bytes
    Plug = 32,     // u8 class, str serial, str custom id, str state dir, u16 product, bytes ports,
                   // u8 buffer units (0 default), u8 first PIN set, u8 session key type (0xFF default),
                   // [u16 font version (0xFFFF default)] -> KeyInfo
    Unplug,        // u32 id
    Press,         // u32 id
    Refuse,        // u32 id
    Expire,        // u32 id
    Policy,        // u32 id, u8 policy (ButtonPolicy)
    Log,           // u32 id -> u32 n, (bytes command, u16 sw, u8 enveloped) x n
    ClearLog,      // u32 id
    Fault,         // u32 id, u8 kind (FaultKind), i32 value
    Detaches,      // u32 id -> u32 count
    Shutdown,
    TypePin,       // u32 id, str pin -> u16 status word the key's next poll answers
    Stats,         // u32 id -> u32 card time (ns) high, low, u32 bulk transfers served
    Secrets,       // u32 id -> u32 n, bytes x n (test only: the keys of the key's encrypted sessions)
};

enum class Event : uint8_t { Arrived = 1, Left = 2 };

struct KeyInfo {
    uint32_t id = 0;
    uint8_t transport = 0;
    uint8_t busNumber = 0;
    uint8_t address = 0;
    Bytes ports;
    Bytes deviceDescriptor;
    Bytes configDescriptor;
    std::string serial;
    std::string customId;
};

void writeKeyInfo(WireWriter& w, const KeyInfo& k);
KeyInfo readKeyInfo(WireReader& r);
// The keys of a List or Watch reply (status first); throws WireError when it is malformed.
std::vector<KeyInfo> readKeyList(const Bytes& reply);

// The daemon's socket: /tmp/.keysim.sock under the install root.
std::string socketPath();

}  // namespace bus
}  // namespace keysim
