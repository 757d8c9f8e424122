/*
 * Sends each operation to the bus as one framed request on a Unix socket and waits for its framed
 * reply. The public methods pack the operation byte and its fields, while call() does the
 * exchange: it connects on first use, keeps the connection in m_fd for later calls and turns a
 * nonzero status into BusClientError. The reply it returns still begins with the 32-bit status, so
 * callers step over that before the fields they want. Nothing locks m_fd, so calls on one object
 * must not overlap.
 */
#include "bus/BusClient.h"

#include <unistd.h>

namespace keysim {
namespace bus {

BusClient::BusClient(std::string path) : m_path(std::move(path)) {}

BusClient::~BusClient() {
    if (m_fd >= 0) ::close(m_fd);
}

// A request that was sent but got no reply is not sent again, since the bus may already have
// carried it out: a repeated plug would add a second key.
Bytes BusClient::call(const Bytes& request, const char* what) {
    bool sent = false;
    // A connection kept from an earlier call may belong to a bus that has since restarted: a
    // request that cannot even be sent goes once more on a fresh connection.
    for (int attempt = 0; attempt < 2 && !sent; ++attempt) {
        if (m_fd < 0) m_fd = connectUnix(m_path);
        if (m_fd < 0) throw BusClientError("no simulated bus answers on " + m_path, 0);
        sent = sendFrame(m_fd, request);
        if (!sent) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    Bytes reply;
    // A status takes 4 bytes, so a shorter reply counts as a lost connection. The server also
    // hangs up without answering when it cannot parse a request, which ends in this same error.
    if (!sent || !recvFrame(m_fd, reply) || reply.size() < 4) {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
        throw BusClientError(std::string(what) + ": the bus went away", 0);
    }
    WireReader r(reply);
    const int rc = r.i32();
    if (rc != 0) throw BusClientError(std::string(what) + " refused with " + std::to_string(rc), rc);
    return reply;
}

void BusClient::simple(Op op, uint32_t id, const char* what) {
    call(WireWriter().u8(static_cast<uint8_t>(op)).u32(id).data(), what);
}

bool BusClient::ping() {
    try {
        call(WireWriter().u8(static_cast<uint8_t>(Op::Ping)).data(), "ping");
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

std::vector<KeyInfo> BusClient::list() {
    Bytes reply = call(WireWriter().u8(static_cast<uint8_t>(Op::List)).data(), "list");
    return readKeyList(reply);
}

KeyInfo BusClient::plug(const KeySpec& spec) {
    WireWriter w;
    // BusServer::plug reads the fields in this order. A negative setting travels as all ones:
    // sessionKeyType -1 goes out as 0xFF and fontVersion -1 as 0xFFFF, and the server turns both
    // back into -1.
    w.u8(static_cast<uint8_t>(Op::Plug)).u8(static_cast<uint8_t>(spec.transport)).str(spec.serial)
        .str(spec.customId).str(spec.stateDir).u16(spec.productId).bytes(Bytes(spec.ports.begin(), spec.ports.end()))
        .u8(static_cast<uint8_t>(spec.bufferUnits)).u8(spec.firstPinSet ? 1 : 0)
        .u8(spec.sessionKeyType < 0 ? 0xFF : static_cast<uint8_t>(spec.sessionKeyType))
        .u16(spec.fontVersion < 0 ? 0xFFFF : static_cast<uint16_t>(spec.fontVersion))
        .u16(spec.languages < 0 ? 0xFFFF : static_cast<uint16_t>(spec.languages));
    Bytes reply = call(w.data(), "plug");
    WireReader r(reply);
    r.i32();
    return readKeyInfo(r);
}

void BusClient::unplug(uint32_t id) { simple(Op::Unplug, id, "unplug"); }
void BusClient::press(uint32_t id) { simple(Op::Press, id, "press"); }
uint16_t BusClient::typePin(uint32_t id, const std::string& pin) {
    Bytes reply = call(WireWriter().u8(static_cast<uint8_t>(Op::TypePin)).u32(id).str(pin).data(), "type PIN");
    WireReader r(reply);
    r.i32();
    return r.u16();
}

void BusClient::refuse(uint32_t id) { simple(Op::Refuse, id, "refuse"); }
void BusClient::expire(uint32_t id) { simple(Op::Expire, id, "time-out"); }
void BusClient::clearLog(uint32_t id) { simple(Op::ClearLog, id, "clear log"); }

void BusClient::setButtonPolicy(uint32_t id, ButtonPolicy policy) {
    call(WireWriter().u8(static_cast<uint8_t>(Op::Policy)).u32(id).u8(static_cast<uint8_t>(policy)).data(), "policy");
}

std::vector<Bytes> BusClient::sessionSecrets(uint32_t id) {
    Bytes reply = call(WireWriter().u8(static_cast<uint8_t>(Op::Secrets)).u32(id).data(), "secrets");
    WireReader r(reply);
    r.i32();
    const uint32_t n = r.u32();
    if (n > reply.size()) throw BusClientError("secrets: malformed reply", 0);
    std::vector<Bytes> out(n);
    for (auto& b : out) b = r.bytes();
    return out;
}

std::vector<LogEntry> BusClient::log(uint32_t id) {
    Bytes reply = call(WireWriter().u8(static_cast<uint8_t>(Op::Log)).u32(id).data(), "log");
    WireReader r(reply);
    r.i32();
    const uint32_t n = r.u32();
    // Each entry takes at least 3 bytes for sw and enveloped, so a count above the reply's size
    // cannot be true. Refusing it keeps a corrupt count from sizing a huge vector.
    if (n > reply.size()) throw BusClientError("log: malformed reply", 0);
    std::vector<LogEntry> entries(n);
    for (auto& e : entries) {
        e.command = r.bytes();
        e.sw = r.u16();
        e.enveloped = r.u8() != 0;
    }
    return entries;
}

void BusClient::armFault(uint32_t id, FaultKind kind, int value) {
    call(WireWriter().u8(static_cast<uint8_t>(Op::Fault)).u32(id).u8(static_cast<uint8_t>(kind)).i32(value).data(),
         "fault");
}

unsigned BusClient::detaches(uint32_t id) {
    Bytes reply = call(WireWriter().u8(static_cast<uint8_t>(Op::Detaches)).u32(id).data(), "detaches");
    WireReader r(reply);
    r.i32();
    return r.u32();
}

BusClient::Stats BusClient::stats(uint32_t id) {
    Bytes reply = call(WireWriter().u8(static_cast<uint8_t>(Op::Stats)).u32(id).data(), "stats");
    WireReader r(reply);
    r.i32();
    Stats s;
    // The high half comes first: 5000000000 ns arrives as 1 and 705032704. Separate statements fix
    // the order of the two reads.
    s.cardNanos = uint64_t(r.u32()) << 32;
    s.cardNanos |= r.u32();
    s.transfers = r.u32();
    return s;
}

void BusClient::shutdown() { call(WireWriter().u8(static_cast<uint8_t>(Op::Shutdown)).data(), "shutdown"); }

}  // namespace bus
}  // namespace keysim
