/*
 * Asks the kernel whether another process holds a record lock that would block a write lock on the
 * whole file; takes no lock itself.
 */
#include "FileLock.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "QbxException.h"

namespace FL {

int CFileLock::Lock_Get(int fd, int* pid) {
    struct flock lock;
    std::memset(&lock, 0, sizeof lock);
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    // Length 0 means up to the end of the file, however far it grows.
    lock.l_len = 0;
    if (::fcntl(fd, F_GETLK, &lock) != 0) return static_cast<int>(QBX::QbxErrnoCode(errno));
    if (lock.l_type == F_UNLCK) return 0;
    if (pid) *pid = static_cast<int>(lock.l_pid);
    return lock.l_type == F_WRLCK ? 3 : 4;
}

}  // namespace FL
