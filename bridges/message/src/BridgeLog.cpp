/*
 * Appends time-stamped lines to a log file, reopening it for each message, so no descriptor is
 * kept between calls. writef formats into a fixed buffer and hands the result to write, which
 * walks to the folder through openFolder and opens the file relative to that descriptor. A failure
 * to open leads to further attempts after a pause, and then the message is dropped without telling
 * the caller.
 */
#include "bridges/BridgeLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <thread>

#include "platform/Paths.h"
#include "platform/Settings.h"

namespace bridge {

namespace {

// 15,728,639 bytes, one short of 15 MiB; a file of exactly this size still takes another line.
const off_t kMaxFileBytes = 0xEFFFFF;
const std::size_t kMessageBytes = 5120;

// Opens (creating as needed) every folder of an absolute path below the install root, never
// following a link there; the descriptor of the last one, or -1.
int openFolder(const std::string& path) {
    const std::string root = ulvex::paths::root();
    int fd = ::open(root.empty() ? "/" : root.c_str(), O_DIRECTORY | O_RDONLY | O_CLOEXEC);
    // Starts past the leading slash. For "/a//b" the names are "a", an empty one that is skipped,
    // and "b".
    std::size_t pos = 1;
    while (fd >= 0 && pos < path.size()) {
        std::size_t end = path.find('/', pos);
        if (end == std::string::npos) end = path.size();
        const std::string name = path.substr(pos, end - pos);
        pos = end + 1;
        if (name.empty() || name == ".") continue;
        // EEXIST is the normal case for a folder made earlier or by another process meanwhile; the
        // openat below then decides whether it really is a directory.
        if (::mkdirat(fd, name.c_str(), 0755) != 0 && errno != EEXIST) {
            ::close(fd);
            return -1;
        }
        const int next = ::openat(fd, name.c_str(), O_DIRECTORY | O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        ::close(fd);
        fd = next;
    }
    return fd;
}

}  // namespace

BridgeLog::BridgeLog(std::string folder, std::string fileName) : m_folder(std::move(folder)), m_fileName(std::move(fileName)) {}

std::string BridgeLog::path() const { return ulvex::paths::resolve(m_folder) + "/" + m_fileName; }

void BridgeLog::writef(const char* format, ...) const {
    char text[kMessageBytes];
    va_list ap;
    va_start(ap, format);
    // Longer output is cut to 5119 bytes plus the terminating NUL.
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    write(text);
}

void BridgeLog::write(const std::string& message) const {
    const std::string text = message.substr(0, kMessageBytes - 1);
    int fd = -1;
    for (int attempt = 0; attempt < 3 && fd < 0; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ulvex::settings::getInt("BRIDGE_LOG_RETRY_MS")));
        const int dir = openFolder(m_folder);
        if (dir < 0) continue;
        fd = ::openat(dir, m_fileName.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
        struct stat st{};
        // O_NOFOLLOW rejects a link but not a device or other special file, hence the check on the
        // opened descriptor.
        if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
            ::close(fd);
            fd = -1;
        }
        // An oversized file is deleted and this message goes with it; the next call creates a
        // fresh file.
        if (fd >= 0 && st.st_size > kMaxFileBytes) {
            ::close(fd);
            ::unlinkat(dir, m_fileName.c_str(), 0);
            ::close(dir);
            return;
        }
        ::close(dir);
    }
    if (fd < 0) return;
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    const std::string line = std::string(stamp) + " " + text + " \r\n";
    // Stamp and text go out in one call on an O_APPEND descriptor; splitting them would let
    // another writer's line land in between.
    const ssize_t written = ::write(fd, line.data(), line.size());
    (void)written;
    ::close(fd);
}

}  // namespace bridge
