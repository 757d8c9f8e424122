#include "PreferencesFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "platform/Paths.h"

namespace j6lang {

namespace {

const char kFileName[] = "com.halvinor.508J6_VARNO.plist";

std::string libraryDir(bool userDomain) {
    return userDomain ? ulvex::paths::resolve("~/Library") : ulvex::paths::resolve("/Library");
}

// Creates the domain's Library/Preferences folders when this system has none yet.
bool ensureFolder(bool userDomain) {
    const unsigned mode = userDomain ? 0700 : 0755;
    std::string lib = libraryDir(userDomain);
    for (const std::string& dir : {lib, lib + "/Preferences"}) {
        if (::mkdir(dir.c_str(), mode) != 0 && errno != EEXIST) return false;
    }
    return true;
}

// Holds the fcntl lock of the lock file for as long as it lives.
class FileLock {
public:
    explicit FileLock(const std::string& path) {
        m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (m_fd < 0) return;
        struct stat st;
        if (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            release();
            return;
        }
        struct flock fl = {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        while (::fcntl(m_fd, F_SETLKW, &fl) != 0) {
            if (errno != EINTR) {
                release();
                return;
            }
        }
    }
    ~FileLock() { release(); }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool held() const { return m_fd >= 0; }

private:
    void release() {
        if (m_fd >= 0) ::close(m_fd);  // closing drops the fcntl lock
        m_fd = -1;
    }
    int m_fd = -1;
};

// fcntl locks belong to the process: threads of one process also need this mutex.
std::mutex g_writers;

}  // namespace

std::string preferencesPath(bool userDomain) {
    return libraryDir(userDomain) + "/Preferences/" + kFileName;
}

std::optional<ulvex::plist::Dict> readPreferences(bool userDomain) {
    return ulvex::plist::readDict(preferencesPath(userDomain));
}

bool updatePreferences(bool userDomain, const std::function<void(ulvex::plist::Dict&)>& change) {
    std::lock_guard<std::mutex> guard(g_writers);
    if (!ensureFolder(userDomain)) return false;
    std::string path = preferencesPath(userDomain);
    FileLock lock(path + ".lock");
    if (!lock.held()) return false;

    ulvex::plist::Dict dict;
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0) {
        auto existing = ulvex::plist::readDict(path);
        if (!existing) return false;  // damaged: leave it as it is
        dict = std::move(*existing);
    } else if (errno != ENOENT) {
        return false;
    }
    change(dict);
    return ulvex::plist::writeDict(path, dict, ulvex::plist::Format::Xml, userDomain ? 0600 : 0644);
}

}  // namespace j6lang
