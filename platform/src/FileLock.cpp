/*
 * Holds an exclusive fcntl lock on a file from construction to destruction. An m_fd of -1 means
 * that the lock was not obtained, whatever the reason.
 */
#include "platform/FileLock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace ulvex {

FileLock::FileLock(const std::string& path, Wait wait, unsigned mode) {
    m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, mode);
    if (m_fd < 0) return;
    struct stat st{};
    // The open descriptor is checked, not the path, so the file examined is the very one that gets
    // locked.
    if (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        release();
        return;
    }
    struct flock fl = {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    const int cmd = wait == Wait::Block ? F_SETLKW : F_SETLK;
    // A signal can interrupt the wait, so EINTR tries again; other errors, such as a lock held
    // elsewhere under F_SETLK, give up.
    while (::fcntl(m_fd, cmd, &fl) != 0) {
        if (errno != EINTR) {
            release();
            return;
        }
    }
}

FileLock::~FileLock() { release(); }

void FileLock::release() {
    if (m_fd >= 0) ::close(m_fd);  // closing drops the fcntl lock
    m_fd = -1;
}

}  // namespace ulvex
