/*
 * Decodes one control request at a time and answers it through the reply channel. OnRequest copies
 * the frame into a zeroed buffer and switches on its first byte; the slots answer questions about
 * devices, the event storage those about events. Arrivals, removals and client announcements
 * become records that Deliver stores and then pushes to the connections waiting for one. A request
 * without an event to return may therefore be answered much later, during another client's
 * request. OnDisconnect has to follow the end of a connection, because the waiter lists hold bare
 * descriptor numbers.
 */
#include "ControlDispatch.h"

#include <cstring>
#include <string>

#include "DevSockTrace.h"
#include "PeerPolicy.h"

namespace {

uint32_t ReadBE32(const uint8_t* p) {
    // The bytes are widened before the shift, since a first byte of 80 or more shifted by 24 would
    // not fit a signed int.
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

}  // namespace

CControlDispatch::CControlDispatch(CEventStorage& events, IMonitorSlots& slots, IReplyChannel& channel,
                                   std::function<void()> afterArrival, std::function<bool(uid_t)> mayRoute)
    : m_events(events),
      m_slots(slots),
      m_channel(channel),
      m_afterArrival(std::move(afterArrival)),
      m_mayRoute(std::move(mayRoute)) {}

bool CControlDispatch::SendMsgToClient(int fd, uint8_t type, const uint8_t* payload, size_t length) {
    const std::vector<uint8_t> frame = monitor::BuildReply(type, payload, length);
    QBX_TRACE_SCOPE(trace, g_DevSockTrace, 5, "Server Socket SendMsgToClient!!!");
    trace.WriteHex(5, "Server Socket Send Data: ", frame.data(), static_cast<int>(frame.size()));
    return m_channel.Send(fd, frame);
}

bool CControlDispatch::SendError(int fd, uint32_t code) {
    const std::vector<uint8_t> frame = monitor::ErrorReply(code);
    QBX_TRACE(g_DevSockTrace, 5, "Server Socket %d error reply %08X\n", fd, code);
    return m_channel.Send(fd, frame);
}

void CControlDispatch::Push(QBX::CQbxList<unsigned int>& waiters, const _ULVEX_EVENT_INFO& record) {
    // GetNext returns the current entry and moves pos on. The result of a send is ignored, so one
    // waiter that cannot be reached does not keep the others from their event.
    for (QBX::POSITION pos = waiters.GetHeadPosition(); pos;) {
        const unsigned int fd = waiters.GetNext(pos);
        SendMsgToClient(static_cast<int>(fd), ULVEX_MSG_REPLY, reinterpret_cast<const uint8_t*>(&record), sizeof record);
    }
    // A waiting request gets one event; the client has to ask again for the next one.
    waiters.RemoveAll();
}

void CControlDispatch::Deliver(_ULVEX_EVENT_INFO& record, bool toPlugWaiters) {
    m_events.AppendEvent(&record);
    // The offset is filled in after the append, so the pushed record carries the maximum offset as
    // it stands with this event stored.
    record.offset = m_events.GetMaxOffset();
    if (toPlugWaiters) Push(m_events.GetPlugEventList(), record);
    Push(m_events.GetAllEventList(), record);
}

void CControlDispatch::OnDisconnect(int fd) {
    // The system reuses descriptor numbers: an entry left behind would send an event to an
    // unrelated later connection.
    m_events.RemoveBlockPlugEvent(static_cast<unsigned int>(fd));
    m_events.RemoveBlockAllEvent(static_cast<unsigned int>(fd));
}

CControlDispatch::Outcome CControlDispatch::OnRequest(int fd, uid_t peer, const uint8_t* data, size_t length) {
    // An empty frame has no type byte to act on and gets no answer.
    if (length == 0) return Outcome::Keep;
    if (length > monitor::kMaxRequest) length = monitor::kMaxRequest;
    // Fixed-position fields of a short request read as zero (a payload shorter than its type's).
    uint8_t buffer[monitor::kMaxRequest] = {};
    std::memcpy(buffer, data, length);
    const uint8_t* payload = buffer + monitor::kRequestHeader;
    // For a frame shorter than the header a plain subtraction would wrap around: 2 - 3 becomes a
    // huge size_t. Such a frame has payload length 0.
    const size_t payloadLength = length > monitor::kRequestHeader ? length - monitor::kRequestHeader : 0;

    QBX_TRACE_SCOPE(trace, g_DevSockTrace, 5, "Server Socket Read Data!!!");
    trace.WriteHex(5, "Server Socket Read Data:", buffer, static_cast<int>(length));

    switch (buffer[0]) {
    case ULVEX_MSG_DEVICE_ENUM: {
        QBX_TRACE(g_DevSockTrace, 5, "on_read ULVEX_MSG_DEVICE_ENUM!!!\n");
        std::vector<uint8_t> ids;
        // The reply carries four bytes for each slot, so three slots give a 12-byte payload and no
        // slots an empty one.
        for (uint32_t id : m_slots.GetAllSlotID()) {
            const uint8_t* p = reinterpret_cast<const uint8_t*>(&id);  // host byte order
            ids.insert(ids.end(), p, p + 4);
        }
        // Only here does a failed reply end the connection.
        return SendMsgToClient(fd, ULVEX_MSG_DEVICE_ENUM, ids.data(), ids.size()) ? Outcome::Keep : Outcome::Drop;
    }
    case ULVEX_MSG_DEVICE_EXIST: {
        QBX_TRACE(g_DevSockTrace, 5, "on_read ULVEX_MSG_DEVICE_EXIST!!!\n");
        // The id is read as big-endian: payload 00 00 01 02 asks for slot 258, and a missing
        // payload asks for slot 0.
        const uint8_t exists = m_slots.IsExistSlot(ReadBE32(payload)) ? 1 : 0;
        SendMsgToClient(fd, ULVEX_MSG_DEVICE_EXIST, &exists, 1);
        return Outcome::Keep;
    }
    case ULVEX_MSG_UKEYCOMMING: {
        QBX_TRACE(g_DevSockTrace, 5, "on_read ULVEX_MSG_UKEYCOMMING!!!\n");
        // The user id is checked before the slots are touched, so a refused peer changes nothing
        // and causes no event.
        if (!m_mayRoute(peer)) {
            QBX_TRACE(g_DevSockTrace, 3, "on_read arrival from user %u refused\n", static_cast<unsigned>(peer));
            SendError(fd, monitor::kErrPeerRefused);
            return Outcome::Keep;
        }
        // The name is the bytes that came, not a terminated text.
        const std::string name(reinterpret_cast<const char*>(payload), payloadLength);
        uint32_t slot = 0;
        // An event is delivered only when AppendDev reports 0 and so has a slot to name. An empty
        // name does not reach the slots at all.
        if (!name.empty() && m_slots.AppendDev(name, &slot) == 0) {
            _ULVEX_EVENT_INFO record{};
            record.type = SLOT_DEVICEARRIVAL;
            record.slotId = slot;
            Deliver(record, true);
        }
        // The acknowledgement goes out even if no device was added, because SendControlMessage on
        // the other side waits for an answer.
        SendMsgToClient(fd, ULVEX_MSG_REPLY, nullptr, 0);
        if (m_afterArrival) m_afterArrival();
        return Outcome::Keep;
    }
    case ULVEX_MSG_UKEYREMOVE: {
        QBX_TRACE(g_DevSockTrace, 5, "on_read ULVEX_MSG_UKEYREMOVE!!!\n");
        if (!m_mayRoute(peer)) {
            QBX_TRACE(g_DevSockTrace, 3, "on_read removal from user %u refused\n", static_cast<unsigned>(peer));
            SendError(fd, monitor::kErrPeerRefused);
            return Outcome::Keep;
        }
        const std::string name(reinterpret_cast<const char*>(payload), payloadLength);
        uint32_t slot = 0;
        const uint32_t rv = m_slots.RemoveDev(name, &slot);
        QBX_TRACE(g_DevSockTrace, 5, "on_read RemoveDev %x\n", rv);
        // A failed removal causes no event, yet the sender still gets its plain reply below.
        if (rv == 0) {
            _ULVEX_EVENT_INFO record{};
            record.type = SLOT_DEVICEREMOVE;
            record.slotId = slot;
            Deliver(record, true);
        }
        SendMsgToClient(fd, ULVEX_MSG_REPLY, nullptr, 0);
        return Outcome::Keep;
    }
    case ULVEX_MSG_REQUEST: {
        QBX_TRACE(g_DevSockTrace, 5, "on_read ULVEX_MSG_REQUEST!!!\n");
        // The filter is in payload bytes 0 to 3, the mode in byte 4 and the offset in bytes 5 to
        // 8. With a ring of 64, an offset of 70 becomes 6.
        const uint32_t filter = ReadBE32(payload);
        const uint8_t mode = payload[4];
        // Ring positions are 0..63: a larger client offset must not index past the ring.
        unsigned int offset = ReadBE32(payload + 5) % CEventStorage::kRingSize;
        _ULVEX_EVENT_INFO record{};
        // When mode 0 finds no event, nothing is sent here; the descriptor is passed along so that
        // the request can be answered later through Push.
        if (m_events.GetEvent(mode, filter, static_cast<unsigned int>(fd), &record, offset) == 0) {
            record.offset = offset;
            SendMsgToClient(fd, ULVEX_MSG_REPLY, reinterpret_cast<const uint8_t*>(&record), sizeof record);
        } else if (mode != 0) {  // every non-blocking read is answered, not only mode 1
            const uint8_t none = 0;
            SendMsgToClient(fd, ULVEX_MSG_NOEVENT, &none, 1);
        }
        return Outcome::Keep;
    }
    case ULVEX_MSG_APPEND: {
        QBX_TRACE(g_DevSockTrace, 5, "on_read ULVEX_MSG_APPEND!!!\n");
        _ULVEX_EVENT_INFO record{};
        // The payload is taken as the raw bytes of the structure, so the sender must use the same
        // field layout and byte order.
        std::memcpy(&record, payload, sizeof record);  // zeros past a short request
        // Arrivals and removals come from the monitor alone; clients announce changes of a key
        // that is here.
        const bool clientType = record.type == DATA_INITTOKEN || record.type == DATA_ADDCERT ||
                                record.type == DATA_DELCERT;
        if (!clientType || !m_slots.IsExistSlot(record.slotId)) {
            QBX_TRACE(g_DevSockTrace, 3, "on_read APPEND of type %u for slot %u refused\n", record.type, record.slotId);
            SendError(fd, monitor::kErrBadRequest);
            return Outcome::Keep;
        }
        // These records describe data on a key, not plugging, so the plug waiters are left out and
        // stay parked.
        Deliver(record, false);
        SendMsgToClient(fd, ULVEX_MSG_REPLY, nullptr, 0);
        return Outcome::Keep;
    }
    case ULVEX_MSG_GETOFFSET: {
        QBX_TRACE(g_DevSockTrace, 5, "on_read ULVEX_MSG_GETOFFSET!!!\n");
        const uint32_t w = m_events.GetMaxOffset();
        // The offset goes out high byte first on any host: 37 is sent as 00 00 00 25.
        const uint8_t be[4] = {uint8_t(w >> 24), uint8_t(w >> 16), uint8_t(w >> 8), uint8_t(w)};
        SendMsgToClient(fd, ULVEX_MSG_GETOFFSET, be, 4);
        return Outcome::Keep;
    }
    case ULVEX_MSG_TEST1:
    case ULVEX_MSG_TEST2:
        trace.WriteHex(5, buffer[0] == ULVEX_MSG_TEST1 ? "ULVEX_MSG_TEST1 Recv Data:" : "ULVEX_MSG_TEST2 Recv Data:",
                       buffer, static_cast<int>(length));
        SendMsgToClient(fd, ULVEX_MSG_REPLY, nullptr, 0);
        return Outcome::Keep;
    default:
        QBX_TRACE(g_DevSockTrace, 5, "on_read Unknow Message!!!\n");
        SendError(fd, monitor::kErrBadRequest);  // the client would otherwise wait for ever
        return Outcome::Keep;
    }
}
