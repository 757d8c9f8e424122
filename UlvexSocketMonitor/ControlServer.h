// The control socket's connections on the libevent loop of the main thread. No client can hold up
// another: replies are queued and written when the client's socket takes them, requests are cut
// by their length field, and every connection is checked against the peer policy and the limits.
#pragma once
#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/event.h>
#include <sys/types.h>

#include <map>
#include <memory>
#include <set>

#include "ControlDispatch.h"
#include "monitor/ControlProtocol.h"

class CControlServer;

// One accepted control connection.
struct ClientRecord {
    CControlServer* server = nullptr;
    int fd = -1;
    uid_t peerUid = static_cast<uid_t>(-1);
    struct bufferevent* bev = nullptr;
    struct event* frameTimer = nullptr;  // armed while part of a request is held
    monitor::CFrameReader frames;
    bool closing = false;  // an error reply is on its way; the connection ends once it is written
};

struct ControlLimits {
    size_t perUid = 512;          // connections one user may hold
    size_t total = 4096;          // connections of all users
    size_t queueBytes = 262144;   // unwritten reply bytes before a client is dropped
    int frameTimeoutMs = 5000;    // longest wait for the rest of a begun request
};

class CControlServer : public IReplyChannel {
public:
    explicit CControlServer(struct event_base* base);
    ~CControlServer() override;

    void SetDispatch(CControlDispatch* dispatch) { m_dispatch = dispatch; }
    void SetLimits(const ControlLimits& limits) { m_limits = limits; }

    // Registers the listening socket (non-blocking) for persistent read events.
    bool Listen(int listenFd);

    // Queues the frame for fd; false (and the connection is dropped after the current request)
    // when fd is gone or its queue has passed the bound.
    bool Send(int fd, const std::vector<uint8_t>& frame) override;

    static void on_accept(int fd, short events, void* server);
    static void on_read(struct bufferevent* bev, void* record);

private:
    static void on_written(struct bufferevent* bev, void* record);
    static void on_event(struct bufferevent* bev, short what, void* record);
    static void on_frame_timeout(int fd, short events, void* record);

    void Accept(int listenFd);
    // Refuses a fresh connection with a 6-byte error reply and closes it.
    void Refuse(int fd, uint32_t code);
    void Read(ClientRecord& client);
    // Queues an error reply and ends the connection once it has been written.
    void FailAndClose(ClientRecord& client, uint32_t code);
    void Drop(int fd);
    void DropPending();

    struct event_base* m_base;
    struct event* m_listenEvent = nullptr;
    CControlDispatch* m_dispatch = nullptr;
    ControlLimits m_limits;
    std::map<int, std::unique_ptr<ClientRecord>> m_clients;
    std::map<uid_t, size_t> m_perUid;
    std::set<int> m_pendingDrops;
    int m_reserveFd;  // given up for a moment to refuse a connection when descriptors run out
};
