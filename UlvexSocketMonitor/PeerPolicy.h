// Who may talk to the monitor: one policy for the control socket and every per-key socket.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "monitor/ControlProtocol.h"

namespace monitor {

// The kernel's record of a connected peer (SO_PEERCRED, SO_PEERGROUPS).
struct PeerCred {
    uid_t uid = static_cast<uid_t>(-1);
    gid_t gid = static_cast<gid_t>(-1);
    std::vector<gid_t> groups;  // supplementary groups
};
// False when the kernel gives no credentials for fd.
bool ReadPeer(int fd, PeerCred* peer);

// Root, the monitor's own user, a user of MONITOR_CLIENT_UIDS, or a member (primary or
// supplementary) of MONITOR_CLIENT_GROUP.
bool IsAllowedPeer(const PeerCred& peer);

// Whether a peer may announce arrivals and removals: root, this process's user, or one listed in
// MONITOR_TRUSTED_UIDS. The general policy admits all of them.
bool MayRoute(unsigned int uid);

// Reads the peer of a freshly accepted fd and applies IsAllowedPeer; a refusal is traced with the
// socket's name. The credentials go to *peer either way.
bool AdmitPeer(int fd, const char* socketName, PeerCred* peer);

}  // namespace monitor
