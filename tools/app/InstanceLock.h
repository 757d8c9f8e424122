// The tools app's single-instance lock: an fcntl write lock over the whole of the lock file
// /tmp/ToolApp_<bank code>.lock under the install root. The file is opened without following a
// link, mode 0600 (the lock is per install root and user), and removed without a shell. The holder
// unlinks it while it still holds the lock, and a new holder checks after locking that the path
// still names the file it locked: so an instance that exits never removes a newer instance's lock.
#pragma once
#include <sys/types.h>

#include <string>

namespace UlvexTools {

// /tmp/ToolApp_<bank code>.lock under the install root.
std::string toolAppLockPath();

class InstanceLock {
public:
    enum class Outcome {
        Held,       // this process holds the lock
        Running,    // another instance holds it, or the file cannot be opened: exit with status 2
        Unlocked,   // the file is only read-locked elsewhere: run without the lock
    };

    explicit InstanceLock(std::string path) : m_path(std::move(path)) {}
    ~InstanceLock() { release(); }
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Takes the lock without waiting, logging each failure on standard error; holder gets the
    // running instance's process id when the outcome is Running because of it.
    Outcome acquire(pid_t* holder = nullptr);

    // Removes the lock file (when the path still names the locked file) and then lets the lock go.
    // Nothing when the lock is not held.
    void release();

    bool held() const { return m_fd >= 0; }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
    int m_fd = -1;
};

}  // namespace UlvexTools
