#include "ServerStartup.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "DevSockTrace.h"
#include "FileLock.h"
#include "MonitorPaths.h"

void CreateServerSocket(char* path) {
    std::snprintf(path, 1024, "%s", monitor::OwnControlSocketPath().c_str());
}

int setnonblock(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) return flags;
    return ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

int ThreadCreate(pthread_t* thread, int detached, void* (*fn)(void*), void* arg) {
    pthread_attr_t attr;
    int rv = ::pthread_attr_init(&attr);
    if (rv != 0) return rv;
    rv = ::pthread_attr_setdetachstate(&attr, (detached & 1) ? PTHREAD_CREATE_DETACHED : PTHREAD_CREATE_JOINABLE);
    if (rv == 0) rv = ::pthread_create(thread, &attr, fn, arg);
    ::pthread_attr_destroy(&attr);
    return rv;
}

void sigroutine(int signal) {
    switch (signal) {
    case SIGHUP: std::printf("Get a signal -- SIGHUP "); break;
    case SIGINT: std::printf("Get a signal -- SIGINT "); break;
    case SIGQUIT: std::printf("Get a signal -- SIGQUIT "); break;
    case SIGPIPE: std::printf("Get a signal -- SIGPIPE errno:%d info:%s\n", errno, std::strerror(errno)); break;
    default: break;
    }
}

namespace monitor {

namespace {

// Creates the folder (and its parent) 0755 when missing and checks that it is a real folder that
// only this process's user can write: otherwise any user could take the lock file's place.
bool OwnLockDir(const std::string& dir) {
    const std::string parent = dir.substr(0, dir.rfind('/'));
    if (!parent.empty() && ::mkdir(parent.c_str(), 0755) != 0 && errno != EEXIST) return false;
    if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return false;
    struct stat st{};
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    return st.st_uid == ::geteuid() && (st.st_mode & 022) == 0;
}

}  // namespace

LockResult AcquireInstanceLock(const std::string& path, int* otherPid) {
    // Only the monitor's user may write the folder, so no other user can hold or replace the
    // file; others may read it (0644). The file is never opened through a link.
    int fd = -1;
    if (!OwnLockDir(path.substr(0, path.rfind('/')))) {
        errno = EPERM;
    } else {
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644);
        struct stat st{};
        if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())) {
            ::close(fd);
            fd = -1;
            errno = EPERM;
        }
    }
    if (fd < 0) {
        QBX_TRACE(g_DevSockTrace, 3, "Open File Err!!!:%d errinfo:%s!!!\n", errno, std::strerror(errno));
        std::fprintf(stderr, "Open File Err!!! errno = 0x%X\n", errno);
    } else {
        ::fchmod(fd, 0644);
    }
    struct flock lock{};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (fd >= 0 && ::fcntl(fd, F_SETLK, &lock) == 0) return LockResult::Held;  // fd kept open

    std::fprintf(stderr, "Set write lock filed errno =%d!!!\n", errno);
    QBX_TRACE(g_DevSockTrace, 3, "Set write lock filed errno =%d!!!\n", errno);
    int pid = 0;
    const int got = FL::CFileLock::Lock_Get(fd, &pid);
    if (got == 3) {
        QBX_TRACE(g_DevSockTrace, 3, "Write lock already set by Pid = %d !!!\n", pid);
        std::fprintf(stderr, "Write lock already set by Pid = %d !!!\n", pid);
        if (otherPid) *otherPid = pid;
        ::close(fd);
        return LockResult::HeldElsewhere;
    }
    QBX_TRACE(g_DevSockTrace, 3, "Get write lock  GetLock ret = %d !!!\n", got);
    std::fprintf(stderr, "Get write lock  GetLock ret = %d !!!\n", got);
    return LockResult::NotLocked;
}

int CreateListenSocket(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    QBX_TRACE(g_DevSockTrace, 7, "socket listen_fd:%d\n", fd);
    if (fd < 0) {
        QBX_TRACE(g_DevSockTrace, 3, "socket:%d errinfo:%s!!!\n", errno, std::strerror(errno));
        return -1;
    }
    const int on = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
        QBX_TRACE(g_DevSockTrace, 3, "setsockopt failed!!\n");
        ::close(fd);
        return -1;
    }
    QBX_TRACE(g_DevSockTrace, 7, "socket setsockopt: success\n");

    sockaddr_un sa{};
    if (path.size() >= sizeof sa.sun_path) {
        QBX_TRACE(g_DevSockTrace, 3, "error: %s errno: %d\n", "socket path too long", ENAMETOOLONG);
        ::close(fd);
        return -1;
    }
    // unlink removes a link itself, never what it points to.
    ::unlink(path.c_str());
    QBX_TRACE(g_DevSockTrace, 7, "CreateServerSocket socketPath: %s\n", path.c_str());
    std::memcpy(sa.sun_path, path.c_str(), path.size());
    sa.sun_family = AF_UNIX;
    QBX_TRACE(g_DevSockTrace, 7, "CreateServerSocket sa.sun_path: %s\n", sa.sun_path);
    // Every user's programs connect: the file is made 0666 at creation, with no later chmod.
    const mode_t old = ::umask(0111);  // sockets are created 0777 less the umask
    const int bound = ::bind(fd, reinterpret_cast<sockaddr*>(&sa), static_cast<socklen_t>(path.size() + 2));
    const int bindErrno = errno;
    ::umask(old);
    if (bound != 0) {
        QBX_TRACE(g_DevSockTrace, 3, "error: %s errno: %d\n", std::strerror(bindErrno), bindErrno);
        ::close(fd);
        return -1;
    }
    // A deep backlog: clients that connect without blocking must not find it full while the
    // loop is busy with another request.
    if (::listen(fd, SOMAXCONN) != 0) {
        QBX_TRACE(g_DevSockTrace, 3, "listen failed!!\n");
        ::close(fd);
        return -1;
    }
    if (setnonblock(fd) < 0) {
        QBX_TRACE(g_DevSockTrace, 5, "failed to set server socket to non-blocking!!\n");
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace monitor
