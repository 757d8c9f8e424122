/*
 * Decides which local users may connect to the monitor's sockets and which may route keys.
 * AdmitPeer reads the peer's credentials from the kernel, then lets IsAllowedPeer judge them by
 * user id, listed ids and client group. MayRoute is separate: it looks at a user id alone, against
 * its own list. Settings are read on each check, not kept here.
 */
#include "PeerPolicy.h"

#include <grp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "DevSockTrace.h"
#include "platform/Settings.h"

namespace monitor {

namespace {

// A comma-separated list of decimal ids in a setting.
bool Listed(const char* key, unsigned long id) {
    std::stringstream list(ulvex::settings::get(key));
    std::string item;
    while (std::getline(list, item, ',')) {
        char* end = nullptr;
        const unsigned long v = std::strtoul(item.c_str(), &end, 10);
        // strtoul gives 0 for an item without digits; the end check stops such an item from
        // matching uid 0.
        if (end != item.c_str() && v == id) return true;
    }
    return false;
}

bool RootOrSelf(uid_t uid) { return uid == 0 || uid == ::geteuid(); }

// The group of MONITOR_CLIENT_GROUP: a name, or a number; false when it names no group.
bool ClientGroup(gid_t* gid) {
    const std::string name = ulvex::settings::get("MONITOR_CLIENT_GROUP");
    if (name.empty()) return false;
    char* end = nullptr;
    const unsigned long v = std::strtoul(name.c_str(), &end, 10);
    // Only a setting that is a number to its last character counts as a gid; something like
    // "100users" is looked up as a name.
    if (end != name.c_str() && *end == '\0') {
        *gid = static_cast<gid_t>(v);
        return true;
    }
    group entry{};
    group* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return false;
    *gid = found->gr_gid;
    return true;
}

}  // namespace

bool ReadPeer(int fd, PeerCred* peer) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return false;
    peer->uid = cred.uid;
    peer->gid = cred.gid;
    // Room for 64 groups is tried first, and ERANGE leads to one retry: a len of 400 gives 400 / 4
    // + 1 = 101 entries.
    peer->groups.assign(64, 0);
    len = static_cast<socklen_t>(peer->groups.size() * sizeof(gid_t));
    int rv = ::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, peer->groups.data(), &len);
    if (rv != 0 && errno == ERANGE) {  // len now holds the room needed
        peer->groups.assign(len / sizeof(gid_t) + 1, 0);
        len = static_cast<socklen_t>(peer->groups.size() * sizeof(gid_t));
        rv = ::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, peer->groups.data(), &len);
    }
    // If the groups cannot be read the list is empty and the peer still counts as known, to be
    // judged by its uid and primary gid.
    peer->groups.resize(rv == 0 ? len / sizeof(gid_t) : 0);
    return true;
}

bool IsAllowedPeer(const PeerCred& peer) {
    // This value means "no user", so it is refused before any list is consulted.
    if (peer.uid == static_cast<uid_t>(-1)) return false;
    if (RootOrSelf(peer.uid) || Listed("MONITOR_CLIENT_UIDS", peer.uid)) return true;
    gid_t group = 0;
    if (!ClientGroup(&group)) return false;
    if (peer.gid == group) return true;
    for (gid_t g : peer.groups)
        if (g == group) return true;
    return false;
}

bool MayRoute(unsigned int uid) { return RootOrSelf(uid) || Listed("MONITOR_TRUSTED_UIDS", uid); }

bool AdmitPeer(int fd, const char* socketName, PeerCred* peer) {
    const bool known = ReadPeer(fd, peer);
    if (known && IsAllowedPeer(*peer)) return true;
    QBX_TRACE(g_DevSockTrace, 3, "%s: peer uid %d gid %d refused\n", socketName, known ? int(peer->uid) : -1,
              known ? int(peer->gid) : -1);
    return false;
}

}  // namespace monitor
