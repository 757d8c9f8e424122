/*
 * Filters the Dock's stored app list inside one update callback, whose return value decides
 * whether the domain is written. A restart follows only when that update reports a write.
 */
#include "DockTiles.h"

#include <atomic>
#include <cstdio>

#include "platform/UserDefaults.h"

namespace uninstaller {

namespace {

std::atomic<unsigned> g_restarts{0};

// The tile's URL text, or null for a tile without one.
const std::string* tileUrl(const ulvex::plist::Value& tile) {
    // Goes down one dictionary per key and gives up at the first missing or mistyped level: a
    // spacer with an empty "tile-data" stops at "file-data". The result points into tile and is
    // valid only as long as it.
    const ulvex::plist::Value* v = &tile;
    for (const char* key : {"tile-data", "file-data", "_CFURLString"}) {
        const ulvex::plist::Dict* d = v->asDict();
        if (!d) return nullptr;
        const auto it = d->find(key);
        if (it == d->end()) return nullptr;
        v = &it->second;
    }
    return v->asString();
}

}  // namespace

bool removeAppTiles(const std::string& appPath) {
    using namespace ulvex;
    const bool written = defaults::updateDomainIf("com.apple.dock", defaults::Domain::User, [&](plist::Dict& dock) {
        const auto it = dock.find("persistent-apps");
        if (it == dock.end() || !it->second.asArray()) return false;
        plist::Array kept;
        kept.reserve(20);
        bool found = false;
        for (const plist::Value& tile : *it->second.asArray()) {
            const std::string* url = tileUrl(tile);
            if (url && url->find(appPath) != std::string::npos) {
                std::printf("Removing App From Dock at Path:%s\n", url->c_str());
                found = true;
            } else {
                kept.push_back(tile);
            }
        }
        if (!found) return false;
        it->second = std::move(kept);
        return true;
    });
    std::fflush(stdout);
    if (written) restartDock();
    return written;
}

void restartDock() { ++g_restarts; }

unsigned dockRestarts() { return g_restarts; }

}  // namespace uninstaller
