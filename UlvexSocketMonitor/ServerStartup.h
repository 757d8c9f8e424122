// Start-up steps of the monitor: the single-instance lock, SIGPIPE, the listening control socket, threads.
#pragma once
#include <pthread.h>

#include <string>

namespace monitor {

enum class LockResult { Held, HeldElsewhere, NotLocked };

// Opens (creating it and its folder; mode 0644, never through a link, only in a folder that only
// this user can write) and write-locks the lock file; the descriptor stays open for the process's
// life. HeldElsewhere: another process holds a write lock (its pid
// in *otherPid).
LockResult AcquireInstanceLock(const std::string& path, int* otherPid);

// Replaces a stale socket file, binds, listens (backlog SOMAXCONN), makes the socket non-blocking and
// gives the file mode 0666 through the umask at bind time. The listening descriptor, or -1.
int CreateListenSocket(const std::string& path);

}  // namespace monitor

// The control socket path into a buffer of at least 1024 bytes.
void CreateServerSocket(char* path);
// Adds O_NONBLOCK; negative on failure.
int setnonblock(int fd);
// Creates a thread, detached when bit 0 of detached is set; 0 or the failing call's error.
int ThreadCreate(pthread_t* thread, int detached, void* (*fn)(void*), void* arg);
// SIGPIPE handler: a client that goes away during a write does not end the monitor.
void sigroutine(int signal);
