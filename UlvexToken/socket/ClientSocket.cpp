/*
 * Connects to a Unix-domain socket and moves bytes over it. The calls go in order:
 * ClientInitSession makes the descriptor, ClientSetupSession makes it non-blocking and connects
 * it, and sending and receiving then wait in select. Both set-up steps close the socket when they
 * fail. The shared state is m_fd, where 0 stands for no socket.
 */
#include "ClientSocket.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "TokenTrace.h"

namespace {
// Monotonic time, so that setting the system clock neither shortens nor stretches a time-out.
long long NowMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}
}  // namespace

int ClientSocket::ClientInitSession() {
    // SOCK_CLOEXEC keeps the descriptor out of programs the process starts.
    m_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0) {
        m_fd = 0;
        return 1;
    }
    int on = 1;
    if (setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
        ClientCloseSession();
        return 1;
    }
    return 0;
}

int ClientSocket::ClientSetupSession(char* path) {
    sockaddr_un addr;
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    // At most 104 bytes of the path, always terminated within sun_path (108 bytes here).
    size_t n = strnlen(path, 104);
    std::memcpy(addr.sun_path, path, n);
    // The 2 is the size of sun_family ahead of the path; the terminator is not counted. A path of
    // 20 characters gives 22.
    socklen_t len = static_cast<socklen_t>(n + 2);
    int flags = fcntl(m_fd, F_GETFL, 0);
    // The flag stays on after connecting, and the loops for sending and receiving rely on it.
    if (flags < 0 || fcntl(m_fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        // Saved first, since the trace call may change errno.
        int err = errno;
        QBX_TRACE(g_TokenTrace, 3, "UlvexTools Error: connect to %s setnonblock socket %d: %s\n", path, err,
                  strerror(err));
        ClientCloseSession();
        return 1;
    }
    // On a Unix-domain socket connect succeeds or fails at once, so there is no connection in
    // progress to wait for.
    if (connect(m_fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
        int err = errno;
        QBX_TRACE(g_TokenTrace, 3, "UlvexTools Error: connect to %s client socket %d: %s\n", path, err,
                  strerror(err));
        ClientCloseSession();
        return 1;
    }
    return 0;
}

int ClientSocket::ClientSendData(unsigned char* data, unsigned int length) {
    unsigned int done = 0;
    while (done < length) {
        fd_set wset;
        FD_ZERO(&wset);
        FD_SET(m_fd, &wset);
        int r = select(m_fd + 1, nullptr, &wset, nullptr, nullptr);
        if (r == 0) {
            QBX_TRACE(g_TokenTrace, 3, "UlvexTools ClientSendData  timeout!! errno:%d,%s\n", errno, strerror(errno));
            return -3;
        }
        if (r < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (!FD_ISSET(m_fd, &wset)) return -2;
        // send may take only a part, and done then moves on by that much. MSG_NOSIGNAL turns a
        // closed peer into an error instead of a SIGPIPE, which would by default end the process.
        ssize_t w = send(m_fd, data + done, length - done, MSG_NOSIGNAL);
        if (w == 0) {
            QBX_TRACE(g_TokenTrace, 3, "UlvexTools ClientSendData  peer closed the socket!! errno:%d,%s\n", errno,
                      strerror(errno));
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

int ClientSocket::ClientRecvData(unsigned char* buffer, unsigned int* length, unsigned int timeout) {
    // Kept because *length is overwritten with the result. A request for 0 bytes returns 0 without
    // touching the socket.
    const unsigned int want = *length;
    if (want == 0) return 0;
    const long long start = NowMs();
    for (;;) {
        // Measured from the start of the call, so passes repeated after a signal do not reset the
        // limit.
        if (timeout != static_cast<unsigned int>(-1) && NowMs() - start > static_cast<long long>(timeout)) {
            *length = 0;
            return -2;
        }
        fd_set rset;
        FD_ZERO(&rset);
        FD_SET(m_fd, &rset);
        timeval tv;
        timeval* ptv = nullptr;
        if (timeout != static_cast<unsigned int>(-1)) {
            tv.tv_sec = timeout / 1000;
            tv.tv_usec = (timeout % 1000) * 1000;
            ptv = &tv;
        }
        int r = select(m_fd + 1, &rset, nullptr, nullptr, ptv);
        if (r < 0) {
            if (errno == EINTR) continue;
            *length = 0;
            return -1;
        }
        if (r == 0) continue;  // the time-out check above ends the wait
        if (!FD_ISSET(m_fd, &rset)) {
            QBX_TRACE(g_TokenTrace, 3, "UlvexTools ClientRecvData  very strange situation!! errno:%d,%s\n", errno,
                      strerror(errno));
            *length = 0;
            return -2;
        }
        // Takes what has arrived, up to want. A stream keeps no message borders, so a success may
        // bring fewer bytes than asked for.
        ssize_t n = recv(m_fd, buffer, want, 0);
        if (n > 0) {
            *length = static_cast<unsigned int>(n);
            return 0;
        }
        if (n == 0) {
            QBX_TRACE(g_TokenTrace, 3, "UlvexTools ClientRecvData  peer closed the socket!! errno:%d,%s\n", errno,
                      strerror(errno));
            *length = 0;
            return -1;
        }
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
        QBX_TRACE(g_TokenTrace, 3, "UlvexTools ClientRecvData  ignore the signals!! errno:%d,%s\n", errno,
                  strerror(errno));
        *length = 0;
        return -1;
    }
}

int ClientSocket::ClientCloseSession() {
    if (m_fd != 0) {
        close(m_fd);
        // With m_fd back at 0 a second close does nothing, which matters as the number may by then
        // belong to another file.
        m_fd = 0;
    }
    return 0;
}
