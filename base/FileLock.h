// Probe for a lock that another process holds on a file.
#pragma once

namespace FL {

class CFileLock {
public:
    // Would a write lock on the whole of fd's file be blocked? 0 when not; 3 when another process
    // holds a write lock, 4 when it holds a read lock, storing that process's id in *pid (when pid
    // is not null). errno | 0x80000000 when the system cannot be asked (fd not open).
    static int Lock_Get(int fd, int* pid);
};

}  // namespace FL
