// The control socket's connections on the libevent loop of the main thread.
#pragma once
#include <event.h>
#include <sys/types.h>

#include <map>
#include <memory>
#include <set>

#include "ControlDispatch.h"

// One accepted control connection.
class CControlServer;
struct ClientRecord {
    struct event_base* base = nullptr;
    CControlServer* server = nullptr;
    struct event ev;
    uid_t peerUid = static_cast<uid_t>(-1);
};

class CControlServer : public IReplyChannel {
public:
    // writeTimeoutMs bounds each reply: a client that does not read for that long is dropped.
    explicit CControlServer(struct event_base* base);
    ~CControlServer() override;

    void SetDispatch(CControlDispatch* dispatch) { m_dispatch = dispatch; }
    void SetWriteTimeout(int ms) { m_writeTimeoutMs = ms; }

    // Registers the listening socket (non-blocking) for persistent read events.
    bool Listen(int listenFd);

    bool Send(int fd, const std::vector<uint8_t>& frame) override;

    static void on_accept(int fd, short events, void* server);
    static void on_read(int fd, short events, void* record);

private:
    void Accept(int listenFd);
    void Read(int fd);
    void Drop(int fd);
    void DropPending();

    struct event_base* m_base;
    struct event m_listenEvent;
    bool m_listening = false;
    CControlDispatch* m_dispatch = nullptr;
    int m_writeTimeoutMs = 5000;
    std::map<int, std::unique_ptr<ClientRecord>> m_clients;
    std::set<int> m_pendingDrops;
};

// Writes all bytes, waiting at most timeoutMs in all for fd to take them (-1: no limit).
// 0, or -1 on failure or time-out.
int on_write(int fd, const unsigned char* data, unsigned int length, int timeoutMs);
