// The per-device semaphore that decides which monitor on the machine routes a key.
#pragma once
#include <string>

namespace monitor {

enum class DevClaim { Routed, OtherMonitor, Failed };

// Claims the key of that semaphore name for this monitor. The set's key is the one every edition's
// monitor derives from the name; a set this monitor makes is 0600. A set whose creator is not a
// trusted user (MayRoute) is removed and made again; a trusted one is joined: value 1 is taken
// here (given back by the kernel if this monitor ends), value 0 or a refused access means that
// another monitor routes the key.
DevClaim ClaimDevSemaphore(const std::string& semName);

// Removes the set after the key left (a set made by an untrusted user is left to the next claim).
void ReleaseDevSemaphore(const std::string& semName);

}  // namespace monitor
