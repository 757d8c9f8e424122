/*
 * Runs the socket side of one opened key in a single thread. PrepareDevice must succeed before the
 * thread starts, as it creates the listening socket and opens the key. OnRun then loops over poll,
 * moving connections from the listening socket to m_waiting and from there, one at a time, to
 * m_i32CommSocketID, whose commands go through m_tokenStorage and come back as replies. The queue,
 * the served socket and the time stamps have no lock, so another thread stops this one with
 * SetCloseFlag and joins it before touching them.
 */
#include "ThreadDevSocket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <openssl/crypto.h>

#include "ApduTrace.h"
#include "DevSockTrace.h"
#include "PeerPolicy.h"
#include "platform/Paths.h"
#include "platform/Settings.h"

namespace {

// A connection that is not served: the 6-byte error reply, then closed. Its socket buffer is
// empty, so the bytes never wait.
void AnswerAndClose(int fd, uint32_t code) {
    const std::vector<uint8_t> reply = monitor::ErrorReply(code);
    (void)!::send(fd, reply.data(), reply.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    ::close(fd);
}

// Milliseconds left until the given time, rounded down and never negative, so the result can go
// straight to poll, where a negative value would mean waiting without end. With 0.7 ms left it
// already gives 0.
int MsUntil(std::chrono::steady_clock::time_point at) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(at - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<long long>(0, left.count()));
}

}  // namespace

DevSocketLimits DevSocketLimits::FromSettings() {
    using ulvex::settings::getInt;
    return {static_cast<size_t>(getInt("MONITOR_DEV_QUEUE_MAX")), static_cast<int>(getInt("MONITOR_DEV_BUSY_MS")),
            static_cast<int>(getInt("MONITOR_DEV_IDLE_MS")), static_cast<int>(getInt("MONITOR_WRITE_TIMEOUT_MS"))};
}

CThreadDevSocket::CThreadDevSocket()
    : m_u32SlotId(0), m_i32ListenSocketID(0), m_i32CommSocketID(0), m_limits(DevSocketLimits::FromSettings()),
      m_bClose(false), m_i32WakeFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

CThreadDevSocket::~CThreadDevSocket() {
    DevCloseAllSock();
    if (m_i32WakeFd >= 0) ::close(m_i32WakeFd);
}

std::string CThreadDevSocket::SocketPath(unsigned int slot) {
    return ulvex::paths::tmpDir() + "/." + ulvex::paths::editionName() + "_" + std::to_string(slot) + ".sock";
}

uint32_t CThreadDevSocket::PrepareDevice(const QBX::CStringT& name, unsigned int slot, char* serial16,
                                         unsigned char* flag) {
    m_u32SlotId = slot;
    const std::string path = SocketPath(slot);
    // The socket comes first, so the key is not opened when no client could reach it. If the key
    // then fails, the listening socket stays open until the object is destroyed, and the caller
    // removes the socket file.
    if (m_i32WakeFd < 0 || DevSocInit(path.c_str()) != 0) return kErrSocket;
    return m_tokenStorage.PrepareDevice(name, serial16, flag);
}

int CThreadDevSocket::DevSocInit(const char* path) {
    sockaddr_un address{};
    // The path must leave room for the final null: with the 108-byte sun_path of Linux, 107
    // characters pass and 108 are refused. The strncpy below relies on this check and on the
    // zeroed address.
    if (std::strlen(path) >= sizeof address.sun_path) {
        std::printf("bind failed!!");
        return -1;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        std::printf("socket failed!!");
        return -1;
    }
    int reuse = 0;
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) != 0) {
        std::printf("setsockopt failed!!");
        ::close(fd);
        return -1;
    }
    ::unlink(path);
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path, sizeof address.sun_path - 1);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::printf("bind failed!!");
        ::close(fd);
        return -1;
    }
    // Waiting connections are taken into the thread's own queue at once; the backlog only has to
    // hold those that come while a command runs on the key.
    if (::listen(fd, SOMAXCONN) != 0) {
        std::printf("listen failed!!");
        ::close(fd);
        ::unlink(path);
        return -1;
    }
    // Every allowed user's programs connect; the path is in a shared folder, so no link is followed.
    ::fchmodat(AT_FDCWD, path, 0666, AT_SYMLINK_NOFOLLOW);
    std::fflush(stdout);
    m_i32ListenSocketID = fd;
    return 0;
}

void CThreadDevSocket::SetCloseFlag() {
    // The flag is set before the write, so the thread finds it set when poll returns. Nothing
    // reads the eventfd, so it stays readable and a poll entered after this call returns at once
    // too.
    m_bClose = true;
    if (m_i32WakeFd >= 0) {
        const uint64_t one = 1;
        (void)!::write(m_i32WakeFd, &one, sizeof one);
    }
}

void CThreadDevSocket::DevCloseListenSock() {
    if (m_i32ListenSocketID > 0) ::close(m_i32ListenSocketID);
    m_i32ListenSocketID = 0;
}

void CThreadDevSocket::DevCloseCommSock() {
    if (m_i32CommSocketID > 0) {
        ::close(m_i32CommSocketID);
        QBX_TRACE(g_DevSockTrace, 5, "Device Socket Slot:%d Close sock:%d errno %d:%s!!!\n", m_u32SlotId,
                  m_i32CommSocketID, errno, std::strerror(errno));
    }
    m_i32CommSocketID = 0;
}

void CThreadDevSocket::DevCloseAllSock() {
    DevCloseCommSock();
    for (const Waiting& w : m_waiting) ::close(w.fd);
    m_waiting.clear();
    DevCloseListenSock();
}

void CThreadDevSocket::DevSocAccept() {
    for (;;) {
        const int fd = ::accept4(m_i32ListenSocketID, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            // Another wake-up (a client that went away again) is not a failure of the slot.
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED) {
                std::printf("Accept on common socket: %s", std::strerror(errno));
                std::fflush(stdout);
            }
            return;
        }
        monitor::PeerCred peer;
        // The policy comes before the queue limit, so a refused peer takes no place and gets the
        // refusal even when the queue is full.
        if (!monitor::AdmitPeer(fd, "key socket", &peer)) {
            AnswerAndClose(fd, monitor::kErrPeerRefused);
            continue;
        }
        if (m_waiting.size() >= m_limits.queueMax) {
            QBX_TRACE(g_DevSockTrace, 3, "Device Socket Slot:%d queue full: busy\n", m_u32SlotId);
            AnswerAndClose(fd, monitor::kErrBusy);
            continue;
        }
        QBX_TRACE(g_DevSockTrace, 5, "DevSocAccept m_i32CommSocketID:%d \n", fd);
        m_waiting.push_back({fd, Clock::now()});
    }
}

int CThreadDevSocket::ExpireWaiting() {
    const auto limit = std::chrono::milliseconds(m_limits.busyMs);
    // Clients are queued in order of arrival, so the front one has waited longest and the loop may
    // stop at the first that still has time. With busyMs 2000 and a front client queued 500 ms ago
    // the result is about 1500; an empty queue gives -1, which lets poll wait without limit.
    while (!m_waiting.empty() && Clock::now() - m_waiting.front().since >= limit) {
        QBX_TRACE(g_DevSockTrace, 3, "Device Socket Slot:%d client waited too long: busy\n", m_u32SlotId);
        AnswerAndClose(m_waiting.front().fd, monitor::kErrBusy);
        m_waiting.pop_front();
    }
    return m_waiting.empty() ? -1 : MsUntil(m_waiting.front().since + limit);
}

void CThreadDevSocket::NextClient() {
    if (m_i32CommSocketID > 0 || m_waiting.empty()) return;
    m_i32CommSocketID = m_waiting.front().fd;
    m_waiting.pop_front();
    // The idle time runs from the start of the turn, so a client that never sends a command is
    // closed as well.
    m_lastReply = Clock::now();
    // What a previous client selected is not this one's business.
    m_tokenStorage.ForgetSelection();
}

int CThreadDevSocket::DevSocRecvMsg(unsigned char* buffer, unsigned int* length) {
    for (;;) {
        const ssize_t n = ::read(m_i32CommSocketID, buffer, *length);
        if (n > 0) {
            *length = unsigned(n);
            return 0;
        }
        if (n < 0 && errno == EINTR) continue;
        *length = 0;
        // No data yet gives 1, which ServeOne takes as an empty wake-up; end of stream (n == 0)
        // and other errors give -1 and end the connection.
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? 1 : -1;
    }
}

int CThreadDevSocket::DevSocSendMsg(const unsigned char* data, unsigned int length) {
    // One deadline covers the whole reply, so taking a few bytes at a time does not extend it. It
    // is checked only when the socket can take no more.
    const auto until = Clock::now() + std::chrono::milliseconds(m_limits.writeTimeoutMs);
    unsigned done = 0;
    // A reply in hand is still sent when the slot is closing (its key just left: the reply says so);
    // only the wait for a client that does not read ends with the close.
    while (done < length) {
        const ssize_t n = ::send(m_i32CommSocketID, data + done, length - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += unsigned(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return -1;
        if (m_bClose) return -1;
        const int wait = MsUntil(until);
        if (wait == 0) return -1;
        pollfd p[2] = {{m_i32CommSocketID, POLLOUT, 0}, {m_i32WakeFd, POLLIN, 0}};
        if (::poll(p, 2, wait) < 0 && errno != EINTR) return -1;
    }
    return done == length ? 0 : -1;
}

bool CThreadDevSocket::ServeOne(unsigned char* command, unsigned char* reply) {
    unsigned length = kMessageSize;
    const int rv = DevSocRecvMsg(command, &length);
    if (rv == 1) return true;  // woken without data
    if (rv != 0) {
        QBX_TRACE(g_DevSockTrace, 5, "Device Socket Close Slot:%d Socket Read Error :%x\n", m_u32SlotId, rv);
        return false;
    }
    char label[64];
    std::snprintf(label, sizeof label, "Device Socket Slot:%u Socket Recv Data :", m_u32SlotId);
    TraceCommand(g_DevSockTrace, 5, label, command, length);
    unsigned replyLength = CTokenStorage::kReplyBufferSize;
    m_tokenStorage.Transmit(command, length, reply, &replyLength);
    const int sent = DevSocSendMsg(reply, replyLength);
    std::snprintf(label, sizeof label, "Device Socket Slot:%u Socket Send Data :", m_u32SlotId);
    TraceReply(g_DevSockTrace, 5, label, reply, replyLength);
    // Both buffers are reused for later commands and clients, so their bytes are wiped even when
    // the send failed. This has to follow the send and the trace, which still read them.
    OPENSSL_cleanse(command, length);
    OPENSSL_cleanse(reply, replyLength);
    m_lastReply = Clock::now();
    if (sent != 0) {
        QBX_TRACE(g_DevSockTrace, 5, "Device Socket Close Slot:%d Socket Send Error :%x\n", m_u32SlotId, sent);
        return false;
    }
    return true;
}

int CThreadDevSocket::OnRun() {
    QBX_TRACE_SCOPE(trace, g_DevSockTrace, 5, "Token Socket Read and Send!!!");
    unsigned char command[kMessageSize];
    unsigned char reply[CTokenStorage::kReplyBufferSize];
    while (!m_bClose) {
        // A free turn is given out before the waiting times are checked, so the front client is
        // served rather than answered busy, even if a long command used up its time.
        NextClient();
        // The wait ends at the earliest of: a new connection, a command, the served client's idle
        // time, the first waiting client's busy time, the close.
        int timeout = ExpireWaiting();
        if (m_i32CommSocketID > 0) {
            const int idle = MsUntil(m_lastReply + std::chrono::milliseconds(m_limits.idleMs));
            // A negative timeout means that nobody waits, so the idle time alone decides;
            // otherwise the sooner one wins: 1500 and 400 give 400.
            timeout = timeout < 0 ? idle : std::min(timeout, idle);
        }
        pollfd p[3] = {{m_i32WakeFd, POLLIN, 0}, {m_i32ListenSocketID, POLLIN, 0}, {m_i32CommSocketID, POLLIN, 0}};
        // With no served client the third entry holds descriptor 0, which poll would treat as a
        // real one, so it is left out of the count.
        const nfds_t count = m_i32CommSocketID > 0 ? 3 : 2;
        const int n = ::poll(p, count, timeout);
        if (n < 0) {
            if (errno == EINTR) continue;
            std::printf("poll returns with failure: %s\n", std::strerror(errno));
            ::usleep(10000);  // a broken socket must not spin
            continue;
        }
        if (m_bClose) break;
        if (p[1].revents & POLLIN) DevSocAccept();
        // Any event counts, not just POLLIN: a hang-up or an error is then met by the read in
        // ServeOne, which ends the connection.
        if (count == 3 && p[2].revents) {
            if (!ServeOne(command, reply)) DevCloseCommSock();
        } else if (m_i32CommSocketID > 0 && Clock::now() - m_lastReply >= std::chrono::milliseconds(m_limits.idleMs)) {
            QBX_TRACE(g_DevSockTrace, 3, "Device Socket Slot:%d idle client closed\n", m_u32SlotId);
            DevCloseCommSock();
        }
    }
    QBX_TRACE(g_DevSockTrace, 5, "Device Socket Slot:%d m_bClose:%d\n", m_u32SlotId, int(m_bClose));
    DevCloseCommSock();
    return 0;
}
