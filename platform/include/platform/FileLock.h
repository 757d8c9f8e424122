// An advisory write lock (fcntl, whole file) on a lock file that is opened without following a
// link and must be a regular file owned by this user; the lock ends with the object or the process.
#pragma once
#include <string>

namespace ulvex {

class FileLock {
public:
    enum class Wait { Block, DontWait };

    // Opens (creating with mode) and locks path. held() tells whether the lock was taken: false
    // when the file is a link, not a regular file, not this user's, or (DontWait) locked elsewhere.
    FileLock(const std::string& path, Wait wait, unsigned mode = 0600);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    bool held() const { return m_fd >= 0; }

private:
    void release();
    int m_fd = -1;
};

}  // namespace ulvex
