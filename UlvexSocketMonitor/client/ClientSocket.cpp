/*
 * Connects to a Unix-domain stream socket and exchanges bytes or request frames with the server,
 * waiting in poll so that time-outs can be kept. The calls have an order: ClientInitSession
 * creates the socket, ClientSetupSession connects it, then data is sent and received until
 * ClientCloseSession. They share m_fd, where 0 means no socket, and m_voice, which selects the
 * trace category and wording. SendControlMessage runs the whole sequence for a single request.
 */
#include "monitor/ClientSocket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "QbxTraceCategories.h"

namespace {

// The categories of the two callers, as their own components define them.
QBX::CTraceCategory g_clientMonitorTrace = QBX::kTraceDevSock;
QBX::CTraceCategory g_clientTokenTrace = QBX::kTraceToken;
// Must stay below the two categories: objects in one source file are initialised in order, and
// these settings are given the categories.
QBX::CTraceLevelSetting s_clientMonitorLevel(g_clientMonitorTrace, "TRACE_LEVEL_DEVSOCK");
QBX::CTraceLevelSetting s_clientTokenLevel(g_clientTokenTrace, "TRACE_LEVEL_TOKEN");

// A full backlog is retried every 10 ms for at most 5 s.
constexpr int kBusyRetries = 500;
constexpr int kBusyRetryMs = 10;

const QBX::CTraceCategory& TraceOf(ClientSocket::Voice voice) {
    return voice == ClientSocket::Voice::Token ? g_clientTokenTrace : g_clientMonitorTrace;
}

}  // namespace

// Closes only a descriptor that ClientInitSession created; ClientCloseSession, in contrast, closes
// whatever m_fd holds.
ClientSocket::~ClientSocket() {
    if (m_owned && m_fd) ::close(m_fd);
}

bool ClientSocket::SetNonBlocking(const char* path) {
    // The present flags are read first and O_NONBLOCK is added to them, because F_SETFL replaces
    // the whole set.
    const int flags = ::fcntl(m_fd, F_GETFL);
    const bool ok = flags >= 0 && ::fcntl(m_fd, F_SETFL, flags | O_NONBLOCK) >= 0;
    if (ok) return true;
    const int err = errno;
    if (m_voice == Voice::Token)
        QBX_TRACE(g_clientTokenTrace, 3, "UlvexTools Error: connect to %s setnonblock socket %d: %s\n",
                  path ? path : "", err, std::strerror(err));
    else if (flags < 0)
        QBX_TRACE(g_clientMonitorTrace, 3, "Error: F_GETFL socket %d flags: %s", err, std::strerror(err));
    else
        QBX_TRACE(g_clientMonitorTrace, 3, "Error: F_SETFL socket %d nonblocking: %s", err, std::strerror(err));
    return false;
}

int ClientSocket::ClientInitSession() {
    ClientCloseSession();
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 1;
    // Stored before the options are set, so that ClientCloseSession can close the descriptor if
    // one of them fails.
    m_fd = fd;
    m_owned = true;
    const int on = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 || !SetNonBlocking(nullptr)) {
        ClientCloseSession();
        return 1;
    }
    return 0;
}

// Returns 0 when connected, otherwise 1 with the reason in m_lastErrno. A failure also closes the
// socket, so another attempt needs ClientInitSession first; without it the call ends in EBADF.
int ClientSocket::ClientSetupSession(const char* path) {
    m_lastErrno = 0;
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    const size_t n = strnlen(path, 104);
    if (m_fd <= 0) {
        m_lastErrno = EBADF;
        return 1;
    }
    if (!SetNonBlocking(path)) {
        m_lastErrno = errno;
        ClientCloseSession();
        return 1;
    }
    std::memcpy(sa.sun_path, path, n);
    // Two bytes for the address family and the path without its terminating zero: a path of 20
    // characters gives 22.
    const socklen_t length = static_cast<socklen_t>(n + 2);
    int rv = ::connect(m_fd, reinterpret_cast<sockaddr*>(&sa), length);
    // On Linux a non-blocking connect to a Unix socket with a full backlog fails with EAGAIN and
    // leaves nothing pending, so connect itself has to be called again; polling the socket would
    // not help.
    for (int tries = 0; rv != 0 && errno == EAGAIN && tries < kBusyRetries; ++tries) {
        ::poll(nullptr, 0, kBusyRetryMs);
        rv = ::connect(m_fd, reinterpret_cast<sockaddr*>(&sa), length);
    }
    // A pending connect is finished once the socket is writable, but that can also mean failure,
    // so SO_ERROR decides. If the wait ends without an error code, ETIMEDOUT is reported.
    if (rv != 0 && errno == EINPROGRESS) {
        pollfd p{m_fd, POLLOUT, 0};
        int err = 0;
        socklen_t len = sizeof err;
        if (::poll(&p, 1, kBusyRetries * kBusyRetryMs) == 1 &&
            ::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0)
            rv = 0;
        else
            errno = err ? err : ETIMEDOUT;
    }
    if (rv != 0) {
        // Saved at once, since tracing and closing may overwrite errno.
        const int err = errno;
        m_lastErrno = err;
        if (m_voice == Voice::Token)
            QBX_TRACE(g_clientTokenTrace, 3, "UlvexTools Error: connect to %s client socket %d: %s\n", path, err,
                      std::strerror(err));
        else
            QBX_TRACE(g_clientMonitorTrace, 3, "Error: connect to device %s socket %d: %s", path, err,
                      std::strerror(err));
        ClientCloseSession();
        return 1;
    }
    return 0;
}

// Returns 0 once every byte is sent, -1 on an error, -2 if the socket is not writable after the
// wait, and -3 on a time-out. The time-out applies to each wait, not to the whole call: with 1000
// ms, a peer that takes some bytes every 900 ms never triggers it. After a failure part of the
// data may already be out.
int ClientSocket::ClientSendData(const unsigned char* data, unsigned int length, int timeoutMs) {
    const QBX::CTraceCategory& trace = TraceOf(m_voice);
    const bool token = m_voice == Voice::Token;
    unsigned int done = 0;
    while (done < length) {
        pollfd p{m_fd, POLLOUT, 0};
        const int r = ::poll(&p, 1, timeoutMs);
        if (r == 0) {
            if (token)
                QBX_TRACE(trace, 3, "UlvexTools ClientSendData  timeout!! errno:%d,%s\n", errno, std::strerror(errno));
            return -3;
        }
        if (r < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (!(p.revents & POLLOUT)) return -2;
        // Without MSG_NOSIGNAL a closed peer would raise SIGPIPE, which by default ends the
        // process; with it, send returns an error.
        const ssize_t w = ::send(m_fd, data + done, length - done, MSG_NOSIGNAL);
        if (w == 0) {
            if (token)
                QBX_TRACE(trace, 3, "UlvexTools ClientSendData  peer closed the socket!! errno:%d,%s\n", errno,
                          std::strerror(errno));
            return -1;
        }
        if (w < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            return -1;
        }
        done += static_cast<unsigned int>(w);
    }
    return 0;
}

// Returns with the first bytes that arrive, which may be only part of a message. On entry *length
// is the capacity, on return the number of bytes received, or 0 after a failure. The result is -2
// for a time-out and -1 for an error or a closed peer.
int ClientSocket::ClientRecvData(unsigned char* buffer, unsigned int* length, unsigned int timeoutMs) {
    if (*length == 0) return 0;
    const QBX::CTraceCategory& trace = TraceOf(m_voice);
    const bool token = m_voice == Voice::Token;
    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
    for (;;) {
        int wait = -1;
        // The largest unsigned value means no limit. Otherwise one deadline covers the whole call:
        // with 1000 ms and 400 spent, the next poll waits 600, so interruptions do not extend it.
        if (timeoutMs != static_cast<unsigned int>(-1)) {
            const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - start).count();
            if (spent >= static_cast<long long>(timeoutMs)) {
                *length = 0;
                return -2;
            }
            wait = static_cast<int>(timeoutMs - spent);
        }
        pollfd p{m_fd, POLLIN, 0};
        const int r = ::poll(&p, 1, wait);
        if (r < 0) {
            if (errno == EINTR) continue;
            *length = 0;
            return -1;
        }
        if (r == 0) continue;  // the time-out check above ends the wait
        const ssize_t n = ::recv(m_fd, buffer, *length, 0);
        if (n > 0) {
            *length = static_cast<unsigned int>(n);
            return 0;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (token) {
            if (n == 0)
                QBX_TRACE(trace, 3, "UlvexTools ClientRecvData  peer closed the socket!! errno:%d,%s\n", errno,
                          std::strerror(errno));
            else
                QBX_TRACE(trace, 3, "UlvexTools ClientRecvData  ignore the signals!! errno:%d,%s\n", errno,
                          std::strerror(errno));
        }
        *length = 0;
        return -1;
    }
}

int ClientSocket::ClientSendMessage(MESSAGE_TYPE type, const unsigned char* payload, unsigned int length,
                                    int timeoutMs) {
    const std::vector<uint8_t> frame = monitor::BuildRequest(type, payload, length);
    return ClientSendData(frame.data(), static_cast<unsigned int>(frame.size()), timeoutMs);
}

// Clearing m_fd makes a second call harmless and lets ClientInitSession start with this one.
int ClientSocket::ClientCloseSession() {
    if (m_fd) ::close(m_fd);
    m_fd = 0;
    m_owned = false;
    return 0;
}

// Returns 1 if connecting or sending fails, otherwise the result of ClientRecvData. The content of
// the answer is not examined, only that one came. The time-out counts separately for sending and
// receiving, and early returns leave the closing to the destructor.
int SendControlMessage(const char* path, MESSAGE_TYPE type, const unsigned char* payload, unsigned int length,
                       unsigned int timeoutMs) {
    ClientSocket client;
    if (client.ClientInitSession() != 0 || client.ClientSetupSession(path) != 0) return 1;
    if (client.ClientSendMessage(type, payload, length, static_cast<int>(timeoutMs)) != 0) return 1;
    unsigned char answer[1024];
    unsigned int got = sizeof answer;
    const int rv = client.ClientRecvData(answer, &got, timeoutMs);
    client.ClientCloseSession();
    return rv;
}
