// The shared trace log as one process writes it: the file kept open between lines, one write per
// line, and a size limit that keeps the newest lines by moving a full log to one old file.
#pragma once
#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

namespace QBX {

class CTraceLogFile {
public:
    // limit: the most bytes the log may hold; 0 for none.
    explicit CTraceLogFile(uint64_t limit);
    ~CTraceLogFile();
    CTraceLogFile(const CTraceLogFile&) = delete;
    CTraceLogFile& operator=(const CTraceLogFile&) = delete;

    // Appends one line with one append-mode write, so that lines of other processes writing the
    // same file never interleave with it. The file is opened at the first line (created with mode
    // 0666 less the umask, never through a link, only when it is a regular file) and reopened when
    // the path names another file: at once when this process moved it away for the limit, within
    // kRecheck when someone else replaced or removed it. A line that would take the log past the
    // limit first moves the log to OldPath (replacing the old file) and starts a new one. False
    // when the line could not be written.
    bool Append(const std::string& path, const char* data, size_t length);
    // Append to the shared log, the setting TRACE_FILE under the install root. Its path is
    // resolved again only when a variable it depends on changes: resolving it reads the settings,
    // which would cost more than writing the line.
    bool AppendShared(const char* data, size_t length);
    // That path ("" when it cannot be resolved).
    std::string SharedPath();

    // Opens path for appending as the trace opens its files: created with mode 0666 less the umask,
    // never through a link, without blocking, and only when it is a regular file. -1 on failure.
    static int OpenForAppend(const std::string& path, struct stat* st);
    // Writes all bytes with one write (repeated only when a signal cut it short): true when done.
    static bool WriteLine(int fd, const char* data, size_t length);

    // Where a full log goes.
    static std::string OldPath(const std::string& path) { return path + ".1"; }
    // How long an open log is trusted before its path is looked at again.
    static constexpr std::chrono::milliseconds kRecheck{200};

    // The process's log of the file categories; its limit is the setting TRACE_MAX_BYTES, read once.
    static CTraceLogFile& Shared();

private:
    using Clock = std::chrono::steady_clock;
    bool AppendLocked(const std::string& path, const char* data, size_t length);
    const std::string& SharedPathLocked();
    bool OpenLocked(const std::string& path);
    void CloseLocked();
    // True when the open file is still the one the path names.
    bool StillThereLocked() const;
    // Makes room for length bytes: moves a full log away (or follows another process that did).
    void RotateLocked(size_t length);

    std::mutex m_lock;
    const uint64_t m_limit;
    int m_fd = -1;
    std::string m_path;
    dev_t m_dev = 0;
    ino_t m_ino = 0;
    Clock::time_point m_checked;
    // The shared log's path and the variables it was resolved under (root, TRACE_FILE, home).
    std::string m_sharedPath;
    bool m_sharedKnown = false;
    bool m_had[3] = {};
    std::string m_inputs[3];
};

}  // namespace QBX
