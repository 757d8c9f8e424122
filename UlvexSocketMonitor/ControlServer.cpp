#include "ControlServer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>

#include "DevSockTrace.h"

int on_write(int fd, const unsigned char* data, unsigned int length, int timeoutMs) {
    using clock = std::chrono::steady_clock;
    const auto until = clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    unsigned int done = 0;
    while (done < length) {
        int wait = -1;
        if (timeoutMs >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - clock::now()).count();
            if (left <= 0) return -1;
            wait = static_cast<int>(left);
        }
        pollfd p{fd, POLLOUT, 0};
        const int r = ::poll(&p, 1, wait);
        if (r < 0) {
            if (errno == EINTR) continue;
            std::printf("select returns with failure 11: %s\n", std::strerror(errno));
            return -1;
        }
        if (r == 0 || !(p.revents & POLLOUT)) return -1;
        // Never block inside the write: the accepted descriptor itself stays blocking.
        const ssize_t n = ::send(fd, data + done, length - done, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n == 0) return -1;
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            return -1;
        }
        done += static_cast<unsigned int>(n);
    }
    return 0;
}

CControlServer::CControlServer(struct event_base* base) : m_base(base) {}

CControlServer::~CControlServer() {
    if (m_listening) event_del(&m_listenEvent);
    for (auto& c : m_clients) {
        event_del(&c.second->ev);
        ::close(c.first);
    }
}

bool CControlServer::Listen(int listenFd) {
    event_set(&m_listenEvent, listenFd, EV_READ | EV_PERSIST, &CControlServer::on_accept, this);
    event_base_set(m_base, &m_listenEvent);
    if (event_add(&m_listenEvent, nullptr) != 0) return false;
    m_listening = true;
    return true;
}

void CControlServer::on_accept(int fd, short, void* server) { static_cast<CControlServer*>(server)->Accept(fd); }

void CControlServer::on_read(int fd, short, void* record) {
    static_cast<ClientRecord*>(record)->server->Read(fd);
}

void CControlServer::Accept(int listenFd) {
    const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
        std::printf("accept failed!! errno:%d,%s\n", errno, std::strerror(errno));
        return;
    }
    std::unique_ptr<ClientRecord> record(new (std::nothrow) ClientRecord());
    if (!record) {
        std::printf("malloc failed!!");
        ::close(fd);
        return;
    }
    record->base = m_base;
    record->server = this;
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0) record->peerUid = cred.uid;
    event_set(&record->ev, fd, EV_READ | EV_PERSIST, &CControlServer::on_read, record.get());
    event_base_set(m_base, &record->ev);
    if (event_add(&record->ev, nullptr) != 0) {
        ::close(fd);
        return;
    }
    m_clients[fd] = std::move(record);
}

void CControlServer::Read(int fd) {
    uint8_t buffer[monitor::kMaxRequest] = {};
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) {
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
        QBX_TRACE(g_DevSockTrace, 5, "Server Socket %d Disconnected errno:%d %s\n", fd, errno, std::strerror(errno));
        Drop(fd);
        DropPending();
        return;
    }
    auto it = m_clients.find(fd);
    const uid_t peer = it != m_clients.end() ? it->second->peerUid : static_cast<uid_t>(-1);
    if (m_dispatch &&
        m_dispatch->OnRequest(fd, peer, buffer, static_cast<size_t>(n)) == CControlDispatch::Outcome::Drop)
        m_pendingDrops.insert(fd);
    DropPending();
}

bool CControlServer::Send(int fd, const std::vector<uint8_t>& frame) {
    if (m_pendingDrops.count(fd)) return false;
    if (on_write(fd, frame.data(), static_cast<unsigned int>(frame.size()), m_writeTimeoutMs) == 0) return true;
    QBX_TRACE(g_DevSockTrace, 3, "Server Socket %d not writable: dropped\n", fd);
    m_pendingDrops.insert(fd);
    return false;
}

void CControlServer::Drop(int fd) {
    auto it = m_clients.find(fd);
    if (it == m_clients.end()) return;
    event_del(&it->second->ev);
    ::close(fd);
    m_clients.erase(it);
    if (m_dispatch) m_dispatch->OnDisconnect(fd);
}

void CControlServer::DropPending() {
    while (!m_pendingDrops.empty()) {
        const int fd = *m_pendingDrops.begin();
        m_pendingDrops.erase(m_pendingDrops.begin());
        Drop(fd);
    }
}
