// The control messages of the monitor: one request in, replies and pushed events out.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "monitor/ControlProtocol.h"
#include "EventStorage.h"
#include "MonitorSlots.h"

// Where replies go. Send returns false when the frame could not be written in time; the channel
// then drops that connection itself once the current request is handled.
class IReplyChannel {
public:
    virtual ~IReplyChannel() = default;
    virtual bool Send(int fd, const std::vector<uint8_t>& frame) = 0;
};

class CControlDispatch {
public:
    enum class Outcome { Keep, Drop };

    // afterArrival runs after every acknowledged arrival (whether or not the key opened);
    // mayRoute tells whether a peer's user id may announce arrivals and removals.
    CControlDispatch(CEventStorage& events, IMonitorSlots& slots, IReplyChannel& channel,
                     std::function<void()> afterArrival, std::function<bool(uid_t)> mayRoute);

    // One whole request frame (at most kMaxRequest bytes are looked at). Drop: the caller ends
    // the connection.
    Outcome OnRequest(int fd, uid_t peer, const uint8_t* data, size_t length);
    // A connection ended: it is no longer parked in either waiter list.
    void OnDisconnect(int fd);

private:
    // The reply frame of that type and payload, traced and written; false when it could not be.
    bool SendMsgToClient(int fd, uint8_t type, const uint8_t* payload, size_t length);
    // The 6-byte error reply with that code.
    bool SendError(int fd, uint32_t code);
    // Appends a monitor record of that type and slot and pushes it to the plug waiters (when
    // toPlugWaiters), then to the all-event waiters; both lists are emptied.
    void Deliver(_ULVEX_EVENT_INFO& record, bool toPlugWaiters);
    void Push(QBX::CQbxList<unsigned int>& waiters, const _ULVEX_EVENT_INFO& record);

    CEventStorage& m_events;
    IMonitorSlots& m_slots;
    IReplyChannel& m_channel;
    std::function<void()> m_afterArrival;
    std::function<bool(uid_t)> m_mayRoute;
};
