/*
 * Accepts control connections on a libevent loop, cuts their bytes into requests and queues the
 * replies. Accept makes a ClientRecord for each admitted connection, Read feeds its frame reader
 * and passes whole requests to m_dispatch, and the dispatcher answers through Send. A connection
 * can fail while its record is still in use further up the call chain, so Send and Read just note
 * it in m_pendingDrops; DropPending frees it once the requests are handled. FailAndClose is the
 * slower way out, which lets an error reply leave first.
 */
#include "ControlServer.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "DevSockTrace.h"
#include "PeerPolicy.h"

namespace {

// Bytes taken from the socket per read callback: a flood waits in the kernel, not in memory.
constexpr size_t kReadHighWater = 4096;

}  // namespace

// The reserve descriptor is held open for no use of its own; Accept gives it up when descriptors
// run out.
CControlServer::CControlServer(struct event_base* base)
    : m_base(base), m_reserveFd(::open("/dev/null", O_RDONLY | O_CLOEXEC)) {}

CControlServer::~CControlServer() {
    if (m_reserveFd >= 0) ::close(m_reserveFd);
    if (m_listenEvent) event_free(m_listenEvent);
    // Timers and bufferevents hold raw pointers to the records, so they are freed before the map
    // destroys those. Freeing a bufferevent also closes its socket; the listening descriptor is
    // not closed here.
    for (auto& c : m_clients) {
        if (c.second->frameTimer) event_free(c.second->frameTimer);
        bufferevent_free(c.second->bev);
    }
}

bool CControlServer::Listen(int listenFd) {
    // EV_PERSIST keeps the event armed after each callback; without it only the first wake-up
    // would be served.
    m_listenEvent = event_new(m_base, listenFd, EV_READ | EV_PERSIST, &CControlServer::on_accept, this);
    return m_listenEvent && event_add(m_listenEvent, nullptr) == 0;
}

void CControlServer::on_accept(int fd, short, void* server) { static_cast<CControlServer*>(server)->Accept(fd); }

void CControlServer::on_read(struct bufferevent*, void* record) {
    ClientRecord* client = static_cast<ClientRecord*>(record);
    client->server->Read(*client);
}

void CControlServer::on_written(struct bufferevent*, void* record) {
    ClientRecord* client = static_cast<ClientRecord*>(record);
    // The callback comes when the output has drained, so a closing connection has handed its error
    // reply to the kernel by now. Drop destroys the record, which must not be used afterwards.
    if (client->closing) client->server->Drop(client->fd);
}

void CControlServer::on_event(struct bufferevent*, short what, void* record) {
    ClientRecord* client = static_cast<ClientRecord*>(record);
    QBX_TRACE(g_DevSockTrace, 5, "Server Socket %d Disconnected errno:%d %s (events %x)\n", client->fd, errno,
              std::strerror(errno), unsigned(what));
    // The server pointer is copied out first because Drop destroys the record that holds it.
    CControlServer* server = client->server;
    server->Drop(client->fd);
    server->DropPending();
}

void CControlServer::on_frame_timeout(int, short, void* record) {
    ClientRecord* client = static_cast<ClientRecord*>(record);
    QBX_TRACE(g_DevSockTrace, 3, "Server Socket %d: incomplete request timed out\n", client->fd);
    client->server->FailAndClose(*client, monitor::kErrBadRequest);
}

void CControlServer::Refuse(int fd, uint32_t code) {
    // A fresh socket's buffer is empty: six bytes always fit without waiting.
    const std::vector<uint8_t> reply = monitor::ErrorReply(code);
    (void)!::send(fd, reply.data(), reply.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    ::close(fd);
}

void CControlServer::Accept(int listenFd) {
    // Every connection waiting in the backlog is taken now, so that no client finds it full.
    for (;;) {
        // The flags take effect with the accept itself: the descriptor is never inheritable across
        // an exec, and it is non-blocking as the bufferevent needs.
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if ((errno == EMFILE || errno == ENFILE) && m_reserveFd >= 0) {
                // Out of descriptors: the waiting connection would wake the loop for ever. The
                // reserve descriptor makes room to take it and refuse it.
                ::close(m_reserveFd);
                const int excess = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (excess >= 0) Refuse(excess, monitor::kErrBusy);
                // Reopening can fail and leave -1; the check of m_reserveFd above then skips this
                // way out the next time.
                m_reserveFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
                QBX_TRACE(g_DevSockTrace, 3, "control socket: out of descriptors, connection refused\n");
                // If a connection was taken, more may be waiting; if not, the loop ends and the
                // persistent event calls again.
                if (excess >= 0) continue;
            } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED) {
                QBX_TRACE(g_DevSockTrace, 3, "accept failed!! errno:%d,%s\n", errno, std::strerror(errno));
            }
            return;
        }
        monitor::PeerCred peer;
        if (!monitor::AdmitPeer(fd, "control socket", &peer)) {
            Refuse(fd, monitor::kErrPeerRefused);
            continue;
        }
        // The limits count connections already admitted: with perUid at 8, the ninth from the same
        // user is refused as busy.
        if (m_clients.size() >= m_limits.total || m_perUid[peer.uid] >= m_limits.perUid) {
            QBX_TRACE(g_DevSockTrace, 3, "control socket: connection of uid %d over the limit refused\n", int(peer.uid));
            Refuse(fd, monitor::kErrBusy);
            continue;
        }
        // A failed allocation gives null and costs this one connection, instead of throwing
        // through libevent's C callbacks.
        std::unique_ptr<ClientRecord> record(new (std::nothrow) ClientRecord());
        // From here on the bufferevent owns fd. Later failures free the bufferevent and must not
        // close fd as well.
        struct bufferevent* bev = record ? bufferevent_socket_new(m_base, fd, BEV_OPT_CLOSE_ON_FREE) : nullptr;
        if (!bev) {
            QBX_TRACE(g_DevSockTrace, 3, "malloc failed!!\n");
            ::close(fd);
            continue;
        }
        record->server = this;
        record->fd = fd;
        record->peerUid = peer.uid;
        record->bev = bev;
        // The callbacks keep the raw record pointer. It stays valid when the unique_ptr moves into
        // the map, because the object itself does not move.
        record->frameTimer = evtimer_new(m_base, &CControlServer::on_frame_timeout, record.get());
        bufferevent_setcb(bev, &CControlServer::on_read, &CControlServer::on_written, &CControlServer::on_event,
                          record.get());
        bufferevent_setwatermark(bev, EV_READ, 0, kReadHighWater);
        if (!record->frameTimer || bufferevent_enable(bev, EV_READ | EV_WRITE) != 0) {
            if (record->frameTimer) event_free(record->frameTimer);
            bufferevent_free(bev);
            continue;
        }
        // Counting comes after the last step that can fail, so the failure paths above have
        // nothing to undo; Drop takes the count back.
        m_perUid[peer.uid]++;
        m_clients[fd] = std::move(record);
    }
}

void CControlServer::Read(ClientRecord& client) {
    const int fd = client.fd;
    struct evbuffer* input = bufferevent_get_input(client.bev);
    uint8_t chunk[kReadHighWater];
    for (;;) {
        const int n = evbuffer_remove(input, chunk, sizeof chunk);
        if (n <= 0) break;
        // The input is emptied even while closing, but the bytes are then thrown away.
        if (!client.closing) client.frames.Append(chunk, static_cast<size_t>(n));
    }
    std::vector<uint8_t> frame;
    // One read can bring several requests, or the end of one and the start of the next. They are
    // dispatched in order until the connection is marked or closing.
    while (!client.closing && !m_pendingDrops.count(fd)) {
        const monitor::CFrameReader::Status status = client.frames.Next(&frame);
        if (status == monitor::CFrameReader::Status::TooLong) {
            QBX_TRACE(g_DevSockTrace, 3, "Server Socket %d: request longer than %u bytes\n", fd,
                      unsigned(monitor::kMaxRequest));
            FailAndClose(client, monitor::kErrBadRequest);
            break;
        }
        if (status == monitor::CFrameReader::Status::NeedMore) break;
        // Without a dispatcher, whole frames are taken out of the reader and discarded.
        if (m_dispatch &&
            m_dispatch->OnRequest(fd, client.peerUid, frame.data(), frame.size()) == CControlDispatch::Outcome::Drop)
            m_pendingDrops.insert(fd);
    }
    // The time for the rest of a request runs from the moment a part of it is held.
    if (!client.closing && !m_pendingDrops.count(fd)) {
        // With no partial request held, the timer stops. One already running is left alone, so
        // bytes trickling in do not extend the time.
        if (!client.frames.Pending()) {
            evtimer_del(client.frameTimer);
        } else if (!evtimer_pending(client.frameTimer, nullptr)) {
            // The limit is split into seconds and microseconds: 2500 ms gives 2 and 500000.
            const timeval tv{m_limits.frameTimeoutMs / 1000, (m_limits.frameTimeoutMs % 1000) * 1000};
            evtimer_add(client.frameTimer, &tv);
        }
    }
    // This may destroy client, so nothing may use it after this call.
    DropPending();
}

void CControlServer::FailAndClose(ClientRecord& client, uint32_t code) {
    // A second failure must not queue a second error reply.
    if (client.closing) return;
    client.closing = true;
    evtimer_del(client.frameTimer);
    // Only reading stops; writing stays enabled so that the reply can leave and on_written can
    // finish the close.
    bufferevent_disable(client.bev, EV_READ);
    const std::vector<uint8_t> reply = monitor::ErrorReply(code);
    // A client that does not take even these bytes is dropped when the time runs out.
    const timeval tv{m_limits.frameTimeoutMs / 1000, (m_limits.frameTimeoutMs % 1000) * 1000};
    bufferevent_set_timeouts(client.bev, nullptr, &tv);
    // If the reply cannot be queued, no write callback would end the connection, so it is marked
    // for dropping.
    if (bufferevent_write(client.bev, reply.data(), reply.size()) != 0) m_pendingDrops.insert(client.fd);
}

bool CControlServer::Send(int fd, const std::vector<uint8_t>& frame) {
    if (m_pendingDrops.count(fd)) return false;
    auto it = m_clients.find(fd);
    if (it == m_clients.end() || it->second->closing) return false;
    struct bufferevent* bev = it->second->bev;
    // The write only queues the frame, so true does not mean that the client has it. A client that
    // lets more than queueBytes pile up is marked.
    if (bufferevent_write(bev, frame.data(), frame.size()) == 0 &&
        evbuffer_get_length(bufferevent_get_output(bev)) <= m_limits.queueBytes)
        return true;
    QBX_TRACE(g_DevSockTrace, 3, "Server Socket %d does not read its replies: dropped\n", fd);
    // Freeing here would pull the record from under Read, which may be handling a request of this
    // same client.
    m_pendingDrops.insert(fd);
    return false;
}

void CControlServer::Drop(int fd) {
    auto it = m_clients.find(fd);
    if (it == m_clients.end()) return;
    ClientRecord& client = *it->second;
    if (client.frameTimer) event_free(client.frameTimer);
    auto count = m_perUid.find(client.peerUid);
    // A user's entry goes away with the last connection, so the map does not grow with users who
    // have left.
    if (count != m_perUid.end() && --count->second == 0) m_perUid.erase(count);
    bufferevent_free(client.bev);  // closes fd
    m_clients.erase(it);
    m_pendingDrops.erase(fd);
    // The record is already gone from the map, so a Send for this descriptor during the call
    // returns false.
    if (m_dispatch) m_dispatch->OnDisconnect(fd);
}

// Drop erases the mark it handles, so the first element is taken afresh each time. A marked
// descriptor must still be in m_clients: for an unknown one Drop returns before erasing, and the
// loop would not end.
void CControlServer::DropPending() {
    while (!m_pendingDrops.empty()) Drop(*m_pendingDrops.begin());
}
