// User defaults: persistent domains kept as property-list files in a Library/Preferences folder
// (the user's under $HOME, or the computer's under the install root), and suites, the named
// domains that several programs of one user share. Every change is a read-modify-write of the
// whole file under a lock (a process-wide mutex and an fcntl lock on "<file>.lock", opened without
// following links), so that writers in this and other processes lose nothing; the new file replaces
// the old atomically. Nothing is cached: a reader sees what the last writer stored.
#pragma once
#include <functional>
#include <optional>
#include <string>

#include "platform/PropertyList.h"

namespace ulvex {
namespace defaults {

enum class Domain {
    User,   // ~/Library/Preferences, files of mode 0600
    Local,  // /Library/Preferences under the install root, files of mode 0644
};

// The file of a persistent domain: "<Library>/Preferences/<name>.plist".
std::string domainPath(const std::string& name, Domain domain = Domain::User);

// The domain's dictionary; empty when the file is missing or does not parse as a dictionary.
std::optional<plist::Dict> readDomain(const std::string& name, Domain domain = Domain::User);

// Changes the domain under its lock. A missing file starts as an empty dictionary (the folders are
// made as needed); a damaged file is left alone and change is not called. False when nothing was
// written.
bool updateDomain(const std::string& name, Domain domain, const std::function<void(plist::Dict&)>& change);
// The same, but the file is written only when change answers true (it found something to change).
bool updateDomainIf(const std::string& name, Domain domain, const std::function<bool(plist::Dict&)>& change);

// Deletes the domain's file (under its lock). True when it is gone.
bool removeDomain(const std::string& name, Domain domain = Domain::User);

// A suite: a user-domain persistent domain shared by the programs that name it.
class Suite {
public:
    explicit Suite(std::string name) : m_name(std::move(name)) {}

    std::optional<plist::Value> objectForKey(const std::string& key) const;
    bool setObject(const std::string& key, plist::Value value);
    bool removeObjectForKey(const std::string& key);
    // Reads the value of key and removes it in one step under the lock, so that of two readers
    // only one gets it. Empty when the key was absent.
    std::optional<plist::Value> takeObjectForKey(const std::string& key);
    // Writes are made at once; kept for callers that synchronise after a change.
    bool synchronize() const { return true; }

    const std::string& name() const { return m_name; }
    std::string path() const { return domainPath(m_name, Domain::User); }

private:
    std::string m_name;
};

}  // namespace defaults
}  // namespace ulvex
