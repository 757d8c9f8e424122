// This process's own user logins, per slot: the key each one was made to. The monitor's login
// state is shared by every process; private keys and private objects need this process's own.
#pragma once
#include <cstdint>

#include "KeyIdentity.h"

namespace Ulvex {
class IP11TokenAccess;
}

namespace p11token {

// A user PIN verified by this process for the key now in slot (login, PIN pad, PIN on the key).
void RecordOwnLogin(uint64_t slot, const P11_KEY_IDENTITY& key);
// A logout, a new login attempt or a login seen to have ended.
void ForgetOwnLogin(uint64_t slot);
// True while this process logged in to key `now` in slot and the monitor still keeps the slot
// logged in. Another key in the slot, or a cleared monitor state, forgets the login.
bool OwnLoginHolds(uint64_t slot, const P11_KEY_IDENTITY& now, bool monitorLoggedIn);
// The same, reading the key and the monitor's login state through access; a failed read is thrown.
bool OwnLoginHolds(Ulvex::IP11TokenAccess& access, uint64_t slot);
// The key in slot and the login state (3 logged in, 2 not) from one login-state reply, on a
// connection of its own: 0, or the status of the failure (thrown as the key layer throws it).
uint32_t ReadKeyAndLoginState(uint32_t slot, P11_KEY_IDENTITY* identity, uint32_t* state);

}  // namespace p11token
