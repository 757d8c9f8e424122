#include "InstanceLock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "FileLock.h"
#include "platform/Paths.h"

namespace UlvexTools {

namespace {

bool sameFile(int fd, const std::string& path) {
    struct stat byFd{}, byPath{};
    return ::fstat(fd, &byFd) == 0 && ::lstat(path.c_str(), &byPath) == 0 && byFd.st_dev == byPath.st_dev &&
           byFd.st_ino == byPath.st_ino;
}

// An exiting instance removes the file between another's open and lock; each such turn opens the
// new file. More turns than this mean something keeps replacing the file.
constexpr int kAttempts = 50;

}  // namespace

std::string toolAppLockPath() { return ulvex::paths::tmpDir() + "/ToolApp_" + ulvex::paths::bankCode() + ".lock"; }

InstanceLock::Outcome InstanceLock::acquire(pid_t* holder) {
    release();
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const int fd = ::open(m_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            std::fprintf(stderr, "Open File Err!!! errno = 0x%X\n", static_cast<unsigned>(errno));
            return Outcome::Running;
        }
        struct stat st{};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            std::fprintf(stderr, "Open File Err!!! errno = 0x%X\n", static_cast<unsigned>(EINVAL));
            ::close(fd);
            return Outcome::Running;
        }
        struct flock fl = {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        if (::fcntl(fd, F_SETLK, &fl) != 0) {
            std::fprintf(stderr, "Set write lock filed errno =%d!!!\n", errno);
            int pid = 0;
            const int who = FL::CFileLock::Lock_Get(fd, &pid);
            ::close(fd);
            if (who == 3) {
                std::fprintf(stderr, "Write lock already set by Pid = %d !!!\n", pid);
                if (holder) *holder = pid;
                return Outcome::Running;
            }
            std::fprintf(stderr, "Get write lock  GetLock ret = %d !!!\n", who);
            if (who == 0) continue;  // the holder let go in between: its file may be gone, open again
            return Outcome::Unlocked;
        }
        if (sameFile(fd, m_path)) {
            m_fd = fd;
            return Outcome::Held;
        }
        ::close(fd);  // locked a file that an exiting instance has just removed
    }
    return Outcome::Running;
}

void InstanceLock::release() {
    if (m_fd < 0) return;
    if (sameFile(m_fd, m_path)) ::unlink(m_path.c_str());
    ::close(m_fd);  // closing drops the lock
    m_fd = -1;
}

}  // namespace UlvexTools
