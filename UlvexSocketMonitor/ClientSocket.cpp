/*
 * Talks to a control socket over a non-blocking Unix stream connection, using poll for the waits.
 * The calls have a fixed order: ClientInitSession, ClientSetupSession, then sending and receiving,
 * then ClientCloseSession; SendControlMessage runs that whole sequence for a single message. They
 * share m_socket, where 0 stands for no open socket, and the destructor closes whatever is still
 * open.
 */
#include "ClientSocket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "DevSockTrace.h"
#include "ServerStartup.h"

ClientSocket::~ClientSocket() {
    if (m_socket) ::close(m_socket);
}

int ClientSocket::ClientInitSession() {
    // A repeated call closes the earlier descriptor first, so it does not leak.
    ClientCloseSession();
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 1;
    const int on = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
        ::close(fd);
        return 1;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) {
        QBX_TRACE(g_DevSockTrace, 3, "Error: F_GETFL socket %d flags: %s", errno, std::strerror(errno));
        ::close(fd);
        return 1;
    }
    if (::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        QBX_TRACE(g_DevSockTrace, 3, "Error: F_SETFL socket %d nonblocking: %s", errno, std::strerror(errno));
        ::close(fd);
        return 1;
    }
    // The descriptor is stored after the last step that can fail, so the early returns leave
    // m_socket at 0.
    m_socket = fd;
    return 0;
}

int ClientSocket::ClientSetupSession(const char* path) {
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    const size_t n = std::strlen(path);
    // The path must leave room for a terminating zero, which the zeroed sa supplies: with a
    // 108-byte sun_path the longest path is 107 characters.
    if (m_socket <= 0 || n >= sizeof sa.sun_path) {
        ClientCloseSession();
        return 1;
    }
    std::memcpy(sa.sun_path, path, n);
    // The address length is the two-byte family plus the path without its terminator, so a
    // 20-character path gives 22.
    int rv = ::connect(m_socket, reinterpret_cast<sockaddr*>(&sa), static_cast<socklen_t>(n + 2));
    // A full backlog answers a non-blocking connect to a Unix socket with EAGAIN: the server is
    // busy, not gone, so the connect is tried again for a while.
    for (int tries = 0; rv != 0 && errno == EAGAIN && tries < 500; ++tries) {
        ::poll(nullptr, 0, 10);
        // The poll without descriptors is a 10 ms sleep, so 500 tries last about five seconds
        // before EAGAIN counts as a failure.
        rv = ::connect(m_socket, reinterpret_cast<sockaddr*>(&sa), static_cast<socklen_t>(n + 2));
    }
    if (rv != 0 && errno == EINPROGRESS) {
        // A non-blocking connect to a Unix socket whose queue is full: wait briefly for room.
        pollfd p{m_socket, POLLOUT, 0};
        // Writability alone does not prove that the connect succeeded; SO_ERROR holds its result.
        // If the poll times out, err stays 0 and ETIMEDOUT is reported instead.
        int err = 0;
        socklen_t len = sizeof err;
        if (::poll(&p, 1, 5000) == 1 && ::getsockopt(m_socket, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0)
            rv = 0;
        else
            errno = err ? err : ETIMEDOUT;
    }
    if (rv != 0) {
        QBX_TRACE(g_DevSockTrace, 3, "Error: connect to device %s socket %d: %s", path, errno, std::strerror(errno));
        ClientCloseSession();
        return 1;
    }
    return 0;
}

int ClientSocket::ClientSendData(const unsigned char* data, unsigned int length, int timeoutMs) {
    unsigned int done = 0;
    while (done < length) {
        pollfd p{m_socket, POLLOUT, 0};
        // The timeout starts afresh for each wait, so a long message taken in pieces may last
        // longer than timeoutMs in total.
        const int r = ::poll(&p, 1, timeoutMs);
        if (r == 0) return -3;
        if (r < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        // Poll can wake with just an error or hang-up, without POLLOUT; that gives -2.
        if (!(p.revents & POLLOUT)) return -2;
        // MSG_NOSIGNAL turns a write to a closed peer into an error return; without it SIGPIPE
        // could end the process.
        const ssize_t n = ::send(m_socket, data + done, length - done, MSG_NOSIGNAL);
        if (n == 0) return -1;
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            return -1;
        }
        // A send may take part of the data: if 4 of 10 bytes went out, the next pass sends 6 from
        // data + 4.
        done += static_cast<unsigned int>(n);
    }
    return 0;
}

int ClientSocket::ClientRecvData(unsigned char* buffer, unsigned int* length, unsigned int timeoutMs) {
    // Reading into no space would return 0 and look like a closed connection, so this case ends
    // before the loop.
    if (*length == 0) return 0;
    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
    for (;;) {
        int wait = -1;
        if (timeoutMs != static_cast<unsigned int>(-1)) {
            // The wait is what remains of the whole limit: 300 ms spent of 1000 leaves 700. A
            // limit of 0 returns -2 without polling.
            const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - start).count();
            if (spent >= static_cast<long long>(timeoutMs)) {
                *length = 0;
                return -2;
            }
            wait = static_cast<int>(timeoutMs - spent);
        }
        pollfd p{m_socket, POLLIN, 0};
        const int r = ::poll(&p, 1, wait);
        if (r < 0 && errno != EINTR) {
            *length = 0;
            return -1;
        }
        // A timeout or an interrupting signal goes back to the top, where the elapsed time
        // decides.
        if (r <= 0) continue;
        const ssize_t n = ::read(m_socket, buffer, *length);
        if (n > 0) {
            *length = static_cast<unsigned int>(n);
            return 0;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        *length = 0;
        return -1;
    }
}

int ClientSocket::ClientSendMessage(MESSAGE_TYPE type, const unsigned char* payload, unsigned int length,
                                    int timeoutMs) {
    const std::vector<uint8_t> frame = monitor::BuildRequest(type, payload, length);
    return ClientSendData(frame.data(), static_cast<unsigned int>(frame.size()), timeoutMs);
}

int ClientSocket::ClientCloseSession() {
    if (m_socket) ::close(m_socket);
    m_socket = 0;
    return 0;
}

int SendControlMessage(const char* path, MESSAGE_TYPE type, const unsigned char* payload, unsigned int length,
                       unsigned int timeoutMs) {
    ClientSocket client;
    if (client.ClientInitSession() != 0 || client.ClientSetupSession(path) != 0) return 1;
    // Sending and receiving each get the full timeoutMs, so the call as a whole can last longer
    // than that.
    if (client.ClientSendMessage(type, payload, length, static_cast<int>(timeoutMs)) != 0) return 1;
    unsigned char answer[1024];
    unsigned int got = sizeof answer;
    const int rv = client.ClientRecvData(answer, &got, timeoutMs);
    client.ClientCloseSession();
    return rv;
}
