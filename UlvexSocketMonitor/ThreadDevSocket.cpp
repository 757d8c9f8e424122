#include "ThreadDevSocket.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <openssl/crypto.h>

#include "ApduTrace.h"
#include "DevSockTrace.h"
#include "platform/Paths.h"

CThreadDevSocket::CThreadDevSocket()
    : m_u32SlotId(0), m_i32ListenSocketID(0), m_i32CommSocketID(0), m_bClose(false),
      m_i32WakeFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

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
    if (m_i32WakeFd < 0 || DevSocInit(path.c_str()) != 0) return kErrSocket;
    return m_tokenStorage.PrepareDevice(name, serial16, flag);
}

int CThreadDevSocket::DevSocInit(const char* path) {
    sockaddr_un address{};
    if (std::strlen(path) >= sizeof address.sun_path) {
        std::printf("bind failed!!");
        return -1;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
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
    if (::listen(fd, 5) != 0) {
        std::printf("listen failed!!");
        ::close(fd);
        ::unlink(path);
        return -1;
    }
    const int flags = ::fcntl(fd, F_GETFL, 0);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        std::printf("failed to set server socket to non-blocking!!");
        ::close(fd);
        ::unlink(path);
        return -1;
    }
    // Every user's programs connect; the path is in a shared folder, so no link is followed.
    ::fchmodat(AT_FDCWD, path, 0666, AT_SYMLINK_NOFOLLOW);
    std::fflush(stdout);
    m_i32ListenSocketID = fd;
    return 0;
}

int CThreadDevSocket::WaitFor(int fd, bool write) {
    if (m_bClose) return 0;
    fd_set readable, writable;
    FD_ZERO(&readable);
    FD_ZERO(&writable);
    FD_SET(m_i32WakeFd, &readable);
    FD_SET(fd, write ? &writable : &readable);
    const int top = (fd > m_i32WakeFd ? fd : m_i32WakeFd) + 1;
    const int n = ::select(top, &readable, &writable, nullptr, nullptr);
    if (n < 0) return errno == EINTR ? -2 : -1;
    if (m_bClose || FD_ISSET(m_i32WakeFd, &readable)) return 0;
    return FD_ISSET(fd, write ? &writable : &readable) ? 1 : -1;
}

void CThreadDevSocket::SetCloseFlag() {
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
    DevCloseListenSock();
}

int CThreadDevSocket::DevSocListen() {
    if (m_i32ListenSocketID <= 0) return -1;
    const int ready = WaitFor(m_i32ListenSocketID, false);
    if (ready == -2) return -2;
    if (ready < 0) {
        std::printf("Select returns with failure 55: %s\n", std::strerror(errno));
        return -1;
    }
    if (ready == 0) return -1;  // closing
    std::printf("Common channel packet arrival");
    std::fflush(stdout);
    return DevSocAccept();
}

int CThreadDevSocket::DevSocAccept() {
    const int fd = ::accept4(m_i32ListenSocketID, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
        // Another wake-up (a client that went away again) is not a failure of the slot.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) return -2;
        std::printf("Accept on common socket: %s", std::strerror(errno));
        std::fflush(stdout);
        return -1;
    }
    m_i32CommSocketID = fd;
    QBX_TRACE(g_DevSockTrace, 5, "DevSocAccept m_i32CommSocketID:%d \n", fd);
    return 0;
}

int CThreadDevSocket::DevSocRecvMsg(unsigned char* buffer, unsigned int* length) {
    for (;;) {
        const int ready = WaitFor(m_i32CommSocketID, false);
        if (ready == -2) continue;
        if (ready <= 0) {
            if (ready < 0) std::printf("select returns with failure 77: %s\n", std::strerror(errno));
            *length = 0;
            return -1;
        }
        const ssize_t n = ::read(m_i32CommSocketID, buffer, *length);
        if (n > 0) {
            *length = unsigned(n);
            return 0;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        *length = 0;
        return -1;
    }
}

int CThreadDevSocket::DevSocSendMsg(const unsigned char* data, unsigned int length) {
    unsigned done = 0;
    while (done < length) {
        const int ready = WaitFor(m_i32CommSocketID, true);
        if (ready == -2) continue;
        if (ready <= 0) {
            if (ready < 0) std::printf("select returns with failure 66: %s\n", std::strerror(errno));
            return -1;
        }
        const ssize_t n = ::send(m_i32CommSocketID, data + done, length - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += unsigned(n);
            continue;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        return -1;
    }
    return 0;
}

int CThreadDevSocket::OnRun() {
    QBX_TRACE_SCOPE(trace, g_DevSockTrace, 5, "Token Socket Read and Send!!!");
    if (m_bClose) {
        QBX_TRACE(g_DevSockTrace, 5, "Device Socket Slot:%d m_bClose:%d\n", m_u32SlotId, int(m_bClose));
        DevCloseCommSock();
        return 0;
    }
    unsigned char command[kMessageSize];
    unsigned char reply[CTokenStorage::kReplyBufferSize];
    while (!m_bClose) {
        const int listened = DevSocListen();
        if (listened == -1 && !m_bClose) ::usleep(10000);  // a broken listening socket must not spin
        if (listened != 0) continue;
        for (;;) {
            if (m_bClose) {
                QBX_TRACE(g_DevSockTrace, 5, "Device Socket Slot:%d m_bClose 111: %d\n", m_u32SlotId, int(m_bClose));
                DevCloseCommSock();
                return 0;
            }
            unsigned length = sizeof command;
            const int rv = DevSocRecvMsg(command, &length);
            if (rv != 0) {
                QBX_TRACE(g_DevSockTrace, 5, "Device Socket Close Slot:%d Socket Read Error :%x\n", m_u32SlotId, rv);
                DevCloseCommSock();
                break;
            }
            char label[64];
            std::snprintf(label, sizeof label, "Device Socket Slot:%u Socket Recv Data :", m_u32SlotId);
            TraceCommand(g_DevSockTrace, 5, label, command, length);
            unsigned replyLength = sizeof reply;
            m_tokenStorage.Transmit(command, length, reply, &replyLength);
            const int sent = DevSocSendMsg(reply, replyLength);
            std::snprintf(label, sizeof label, "Device Socket Slot:%u Socket Send Data :", m_u32SlotId);
            TraceReply(g_DevSockTrace, 5, label, reply, replyLength);
            OPENSSL_cleanse(command, length);
            OPENSSL_cleanse(reply, replyLength);
            if (sent != 0) {
                QBX_TRACE(g_DevSockTrace, 5, "Device Socket Close Slot:%d Socket Send Error :%x\n", m_u32SlotId, sent);
                DevCloseCommSock();
                break;
            }
        }
    }
    QBX_TRACE(g_DevSockTrace, 5, "Device Socket Slot:%d m_bClose:%d\n", m_u32SlotId, int(m_bClose));
    DevCloseCommSock();
    return 0;
}
