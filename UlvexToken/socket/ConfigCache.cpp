/*
 * Holds one configuration per slot in a process-wide map under one mutex. Structures are copied in
 * and out, so a caller never keeps a pointer into the map.
 */
#include "ConfigCache.h"

#include <map>
#include <mutex>

namespace Ulvex {

namespace {
struct Entry {
    P11_KEY_IDENTITY key;
    uint32_t changes;
    _S_DEV_CONFIG config;
};
struct State {
    std::mutex lock;
    std::map<uint32_t, Entry> entries;
};
State& TheState() {
    static State* state = new State;  // outlives exit handlers, which may still call the library
    return *state;
}
}  // namespace

bool CConfigCache::Find(uint32_t slot, const P11_KEY_IDENTITY& key, uint32_t changes, _S_DEV_CONFIG* config) {
    State& s = TheState();
    std::lock_guard<std::mutex> guard(s.lock);
    auto it = s.entries.find(slot);
    if (it == s.entries.end()) return false;
    // A mismatch drops the entry at once; the slot then misses until the next Store.
    if (!P11_SameKey(it->second.key, key) || it->second.changes != changes) {
        s.entries.erase(it);
        return false;
    }
    *config = it->second.config;
    return true;
}

void CConfigCache::Store(uint32_t slot, const P11_KEY_IDENTITY& key, uint32_t changes, const _S_DEV_CONFIG& config) {
    State& s = TheState();
    std::lock_guard<std::mutex> guard(s.lock);
    s.entries[slot] = Entry{key, changes, config};
}

}  // namespace Ulvex
