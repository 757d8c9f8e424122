// This process's own user logins, per slot.
#include "P11OwnLogin.h"

#include <map>
#include <mutex>

#include "P11ObjectNode.h"
#include "P11TokenAccess.h"

namespace p11token {

namespace {
std::mutex& LoginLock() {
    static std::mutex lock;
    return lock;
}
std::map<uint64_t, P11_KEY_IDENTITY>& Logins() {
    static auto* logins = new std::map<uint64_t, P11_KEY_IDENTITY>;  // outlives exit handlers
    return *logins;
}
}  // namespace

void RecordOwnLogin(uint64_t slot, const P11_KEY_IDENTITY& key) {
    std::lock_guard<std::mutex> guard(LoginLock());
    Logins()[slot] = key;
}

void ForgetOwnLogin(uint64_t slot) {
    std::lock_guard<std::mutex> guard(LoginLock());
    Logins().erase(slot);
}

bool OwnLoginHolds(uint64_t slot, const P11_KEY_IDENTITY& now, bool monitorLoggedIn) {
    std::lock_guard<std::mutex> guard(LoginLock());
    auto known = Logins().find(slot);
    if (known == Logins().end()) return false;
    // Both conditions are needed: the monitor's state alone could come from another process's
    // login, and the recorded key alone would outlast a logout made elsewhere.
    if (monitorLoggedIn && P11_SameKey(known->second, now)) return true;
    Logins().erase(known);
    return false;
}

bool OwnLoginHolds(Ulvex::IP11TokenAccess& access, uint64_t slot) {
    P11_KEY_IDENTITY now{};
    uint32_t state = 0;
    // Read before the lock is taken, so a slow key does not hold up other slots. A failure throws
    // and leaves the recorded login in place. Bit 0 separates the states: 3 & 1 is 1, 2 & 1 is 0.
    const uint32_t rv = access.KeyAndLoginState(slot, &now, &state);
    if (rv) P11_THROW(rv, "Get Login State Failed!");
    return OwnLoginHolds(slot, now, (state & 1) != 0);
}

}  // namespace p11token
