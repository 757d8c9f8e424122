/*
 * Keeps each blob as one file in m_dir; an empty m_dir turns load() into a plain false and save()
 * into nothing. save() writes a temporary file beside the target and renames it over the old one,
 * so a failed write leaves the previous blob in place. saveSecret() adds the wiping of the
 * caller's buffer.
 */
#include "StateStore.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace keysim {

namespace {

// Creates each level in turn: "/a/b" gives "/a", then "/a/b". Searching from pos + 1 skips the
// leading slash. A level that already exists is accepted and keeps its own mode.
void makeFolder(const std::string& dir) {
    std::string cur;
    size_t pos = 0;
    while (pos != std::string::npos) {
        pos = dir.find('/', pos + 1);
        cur = dir.substr(0, pos);
        if (cur.empty()) continue;
        if (::mkdir(cur.c_str(), 0700) != 0 && errno != EEXIST)
            throw std::runtime_error("cannot create the card's state folder " + cur + ": " + std::strerror(errno));
    }
}

}  // namespace

StateStore::StateStore(std::string dir) : m_dir(std::move(dir)) {
    while (m_dir.size() > 1 && m_dir.back() == '/') m_dir.pop_back();
    if (!m_dir.empty()) makeFolder(m_dir);
}

bool StateStore::load(const std::string& name, std::vector<uint8_t>& out) const {
    if (m_dir.empty()) return false;
    const std::string path = m_dir + "/" + name;
    // O_NOFOLLOW makes the open fail if the name itself is a symbolic link. out is cleared only
    // once the file is open, so a false return leaves it untouched.
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    out.clear();
    uint8_t buf[4096];
    for (;;) {
        ssize_t r = ::read(fd, buf, sizeof buf);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        out.insert(out.end(), buf, buf + r);
    }
    ::close(fd);
    return true;
}

void StateStore::save(const std::string& name, const std::vector<uint8_t>& data) const {
    if (m_dir.empty()) return;
    const std::string path = m_dir + "/" + name;
    const std::string tmp = path + ".tmp";
    ::unlink(tmp.c_str());
    // O_EXCL insists on a new file, so a temporary left by an interrupted save must be unlinked
    // first.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("cannot write the card's state file " + tmp + ": " + std::strerror(errno));
    size_t done = 0;
    while (done < data.size()) {
        // write() may take only part of the data, so the loop goes on from done.
        ssize_t w = ::write(fd, data.data() + done, data.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            ::close(fd);
            ::unlink(tmp.c_str());
            throw std::runtime_error("cannot write the card's state file " + tmp);
        }
        done += size_t(w);
    }
    ::fsync(fd);
    ::close(fd);
    // Both names are in the same folder, so the rename swaps the file in one step; the fsync comes
    // before it so that the data goes to disk ahead of the name.
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        throw std::runtime_error("cannot replace the card's state file " + path + ": " + std::strerror(errno));
    }
}

void StateStore::saveSecret(const std::string& name, std::vector<uint8_t>& secret) const {
    try {
        save(name, secret);
    } catch (...) {
        // The wipe must come before the rethrow, or a failed save would leave the secret in the
        // caller's memory.
        OPENSSL_cleanse(secret.data(), secret.size());
        throw;
    }
    OPENSSL_cleanse(secret.data(), secret.size());
}

}  // namespace keysim
