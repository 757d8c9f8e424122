#include "QbxTraceFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/Paths.h"
#include "platform/Settings.h"

namespace QBX {

CTraceLogFile::CTraceLogFile(uint64_t limit) : m_limit(limit) {}

CTraceLogFile::~CTraceLogFile() { CloseLocked(); }

CTraceLogFile& CTraceLogFile::Shared() {
    // Never destroyed: libraries trace from their exit handlers.
    static CTraceLogFile* shared = [] {
        long long limit = 0;
        try {
            limit = ulvex::settings::getInt("TRACE_MAX_BYTES");
        } catch (...) {
        }
        return new CTraceLogFile(limit > 0 ? static_cast<uint64_t>(limit) : 0);
    }();
    return *shared;
}

int CTraceLogFile::OpenForAppend(const std::string& path, struct stat* st) {
    // The log sits in a folder that every user can write: whatever another user put at its path
    // (a FIFO, a device, a link) must neither block the writer nor receive the lines.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY,
                          0666);
    if (fd < 0) return -1;
    if (::fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool CTraceLogFile::WriteLine(int fd, const char* data, size_t length) {
    // One write per line keeps lines of different processes whole; the loop only finishes a
    // write that a signal cut short.
    size_t done = 0;
    while (done < length) {
        const ssize_t w = ::write(fd, data + done, length - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        done += static_cast<size_t>(w);
    }
    return true;
}

bool CTraceLogFile::OpenLocked(const std::string& path) {
    struct stat st {};
    const int fd = OpenForAppend(path, &st);
    if (fd < 0) return false;
    m_fd = fd;
    m_path = path;
    m_dev = st.st_dev;
    m_ino = st.st_ino;
    m_checked = Clock::now();
    return true;
}

void CTraceLogFile::CloseLocked() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

bool CTraceLogFile::StillThereLocked() const {
    struct stat st {};
    return ::lstat(m_path.c_str(), &st) == 0 && st.st_dev == m_dev && st.st_ino == m_ino;
}

void CTraceLogFile::RotateLocked(size_t length) {
    // The lock on the full file makes one process move it; the others, finding the path moved on,
    // follow it. A lock held elsewhere only puts this line into the file that is being moved.
    if (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) return;
    const int full = m_fd;
    const std::string path = m_path;
    if (!StillThereLocked()) {
        m_fd = -1;
        OpenLocked(path);
    } else {
        const off_t size = ::lseek(full, 0, SEEK_END);
        if (size <= 0 || static_cast<uint64_t>(size) + length <= m_limit) {
            ::flock(full, LOCK_UN);
            return;
        }
        if (::rename(path.c_str(), OldPath(path).c_str()) == 0) {
            m_fd = -1;
            OpenLocked(path);
        } else {
            // A log that this user may not move (another user's, in a shared folder) starts afresh.
            (void)!::ftruncate(full, 0);
        }
    }
    ::flock(full, LOCK_UN);
    if (m_fd != full) ::close(full);
}

namespace {
const char* const kSharedInputs[3] = {"ULVEX_ROOT", "ULVEX_TRACE_FILE", "HOME"};
}  // namespace

const std::string& CTraceLogFile::SharedPathLocked() {
    bool same = m_sharedKnown;
    for (int i = 0; i < 3 && same; i++) {
        const char* v = std::getenv(kSharedInputs[i]);
        same = (v != nullptr) == m_had[i] && (!v || m_inputs[i] == v);
    }
    if (same) return m_sharedPath;
    for (int i = 0; i < 3; i++) {
        const char* v = std::getenv(kSharedInputs[i]);
        m_had[i] = v != nullptr;
        m_inputs[i] = v ? v : "";
    }
    try {
        m_sharedPath = ulvex::paths::resolve(ulvex::settings::get("TRACE_FILE"));
    } catch (...) {
        m_sharedPath.clear();  // a line that cannot be placed is lost, like an unopenable file
    }
    m_sharedKnown = true;
    return m_sharedPath;
}

std::string CTraceLogFile::SharedPath() {
    std::lock_guard<std::mutex> guard(m_lock);
    return SharedPathLocked();
}

bool CTraceLogFile::AppendShared(const char* data, size_t length) {
    std::lock_guard<std::mutex> guard(m_lock);
    const std::string& path = SharedPathLocked();
    return !path.empty() && AppendLocked(path, data, length);
}

bool CTraceLogFile::Append(const std::string& path, const char* data, size_t length) {
    std::lock_guard<std::mutex> guard(m_lock);
    return AppendLocked(path, data, length);
}

bool CTraceLogFile::AppendLocked(const std::string& path, const char* data, size_t length) {
    if (m_fd >= 0) {
        const Clock::time_point now = Clock::now();
        if (path != m_path) {
            CloseLocked();
        } else if (now - m_checked >= kRecheck) {
            if (!StillThereLocked()) CloseLocked();
            m_checked = now;
        }
    }
    if (m_fd < 0 && !OpenLocked(path)) return false;
    if (m_limit) {
        const off_t size = ::lseek(m_fd, 0, SEEK_END);
        if (size > 0 && static_cast<uint64_t>(size) + length > m_limit) {
            RotateLocked(length);
            if (m_fd < 0) return false;
        }
    }
    return WriteLine(m_fd, data, length);
}

}  // namespace QBX
