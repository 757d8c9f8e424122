/*
 * Keeps named dictionaries as property-list files in a Library/Preferences folder, either the
 * user's or the system-wide one. Changes go through underLock, which makes the folders, takes a
 * process-wide mutex and then a lock file, and so lets a read, change and write run as one step
 * among threads and processes that use these functions. Plain reads take no lock. The Suite
 * methods are single-key operations on the user's domain, built on readDomain and updateDomain. A
 * change callback must not call back into the writing functions, because the mutex is not
 * recursive.
 */
#include "platform/UserDefaults.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "platform/FileLock.h"
#include "platform/Paths.h"

namespace ulvex {
namespace defaults {

namespace {

// Both forms go through paths::resolve, so a changed root (ULVEX_ROOT) moves the user's and the
// system-wide files alike.
std::string libraryDir(Domain domain) {
    return domain == Domain::User ? paths::resolve("~/Library") : paths::resolve("/Library");
}

// Creates the domain's Library/Preferences folders when this system has none yet.
bool ensureFolder(Domain domain) {
    // The user's folders are closed to others, the system-wide ones readable by all. The mode
    // counts only for a folder made here; an existing one keeps its own.
    const unsigned mode = domain == Domain::User ? 0700 : 0755;
    const std::string lib = libraryDir(domain);
    // Parent first, since mkdir makes one level at a time. EEXIST is the normal case and also
    // covers another process making the folder at the same moment.
    for (const std::string& dir : {lib, lib + "/Preferences"}) {
        if (::mkdir(dir.c_str(), mode) != 0 && errno != EEXIST) return false;
    }
    return true;
}

// fcntl locks belong to the process: threads of one process also need this mutex.
std::mutex g_writers;

// Runs work with the domain's file path while its lock is held; false when the lock was not taken.
bool underLock(const std::string& name, Domain domain, const std::function<bool(const std::string&)>& work) {
    // Taken before the file lock and, as locals are destroyed in reverse order, released after it.
    // One mutex serves all domains, so writers of different files in a process also wait for each
    // other.
    std::lock_guard<std::mutex> guard(g_writers);
    // The lock file lives in this folder, so the folder has to exist before the lock can be
    // opened.
    if (!ensureFolder(domain)) return false;
    const std::string path = domainPath(name, domain);
    // A separate file carries the lock, because the plist itself can be unlinked by removeDomain
    // while others wait. Block waits for another process instead of giving up.
    FileLock lock(path + ".lock", FileLock::Wait::Block);
    if (!lock.held()) return false;
    return work(path);
}

}  // namespace

std::string domainPath(const std::string& name, Domain domain) {
    return libraryDir(domain) + "/Preferences/" + name + ".plist";
}

// Reads without the lock. A value read here and written back later can overwrite another writer's
// change; use updateDomain for that.
std::optional<plist::Dict> readDomain(const std::string& name, Domain domain) {
    return plist::readDict(domainPath(name, domain));
}

// Wraps a change that cannot refuse: the added true tells updateDomainIf to write, even when the
// dictionary is unchanged.
bool updateDomain(const std::string& name, Domain domain, const std::function<void(plist::Dict&)>& change) {
    return updateDomainIf(name, domain, [&](plist::Dict& d) {
        change(d);
        return true;
    });
}

// Reads, changes and writes the dictionary under one lock. False means that the lock was not
// taken, the old file could not be read, change refused, or the write failed; a refusal leaves the
// file untouched.
bool updateDomainIf(const std::string& name, Domain domain, const std::function<bool(plist::Dict&)>& change) {
    return underLock(name, domain, [&](const std::string& path) {
        plist::Dict dict;
        struct stat st{};
        // lstat tells a missing file, which starts as an empty dictionary, from one that exists
        // but cannot be read. It does not follow links, so a link to nowhere counts as existing
        // and is not taken for a new domain.
        if (::lstat(path.c_str(), &st) == 0) {
            auto existing = plist::readDict(path);
            if (!existing) return false;  // damaged: leave it as it is
            dict = std::move(*existing);
        } else if (errno != ENOENT) {
            // Errors other than absence, such as a denied search of the folder, must not pass for
            // an empty domain, or the write below could drop existing keys.
            return false;
        }
        if (!change(dict)) return false;
        return plist::writeDict(path, dict, plist::Format::Xml, domain == Domain::User ? 0600 : 0644);
    });
}

bool removeDomain(const std::string& name, Domain domain) {
    return underLock(name, domain, [](const std::string& path) {
        // A file already gone counts as removed. The .lock file stays, so that waiting processes
        // keep using the same lock.
        return ::unlink(path.c_str()) == 0 || errno == ENOENT;
    });
}

std::optional<plist::Value> Suite::objectForKey(const std::string& key) const {
    auto dict = readDomain(m_name);
    if (!dict) return std::nullopt;
    auto it = dict->find(key);
    if (it == dict->end()) return std::nullopt;
    return it->second;
}

bool Suite::setObject(const std::string& key, plist::Value value) {
    return updateDomain(m_name, Domain::User, [&](plist::Dict& d) { d[key] = std::move(value); });
}

// Removing an absent key succeeds too, and still writes the file.
bool Suite::removeObjectForKey(const std::string& key) {
    return updateDomain(m_name, Domain::User, [&](plist::Dict& d) { d.erase(key); });
}

// Finds and erases the value under one lock, so that two takers cannot both receive it;
// objectForKey followed by removeObjectForKey would leave a gap between the two.
std::optional<plist::Value> Suite::takeObjectForKey(const std::string& key) {
    std::optional<plist::Value> taken;
    updateDomain(m_name, Domain::User, [&](plist::Dict& d) {
        auto it = d.find(key);
        if (it == d.end()) return;
        // Moved out before the erase, which destroys the entry the iterator points to.
        taken = std::move(it->second);
        d.erase(it);
    });
    return taken;
}

}  // namespace defaults
}  // namespace ulvex
