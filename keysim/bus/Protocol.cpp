/*
 * Writes and reads the key description carried in bus messages, and names the socket. The fields
 * have no tags, so writeKeyInfo and readKeyInfo must keep the same order; readKeyList applies the
 * reader to a whole reply.
 */
#include "bus/Protocol.h"

#include "platform/Paths.h"

namespace keysim {
namespace bus {

void writeKeyInfo(WireWriter& w, const KeyInfo& k) {
    w.u32(k.id).u8(k.transport).u8(k.busNumber).u8(k.address).bytes(k.ports).bytes(k.deviceDescriptor)
        .bytes(k.configDescriptor).str(k.serial).str(k.customId);
}

KeyInfo readKeyInfo(WireReader& r) {
    KeyInfo k;
    k.id = r.u32();
    k.transport = r.u8();
    k.busNumber = r.u8();
    k.address = r.u8();
    k.ports = r.bytes();
    k.deviceDescriptor = r.bytes();
    k.configDescriptor = r.bytes();
    k.serial = r.str();
    k.customId = r.str();
    return k;
}

std::vector<KeyInfo> readKeyList(const Bytes& reply) {
    WireReader r(reply);
    // Steps over the status to reach the count; its value is not looked at here.
    r.i32();
    const uint32_t n = r.u32();
    if (n > reply.size()) throw WireError("key count beyond the message");  // each key takes many bytes
    std::vector<KeyInfo> keys;
    for (uint32_t i = 0; i < n; ++i) keys.push_back(readKeyInfo(r));
    return keys;
}

std::string socketPath() { return ulvex::paths::resolve("/tmp/.keysim.sock"); }

}  // namespace bus
}  // namespace keysim
