// Which bank edition serves a key: the installed custom-identifier table and the hand-over to that edition's monitor.
#pragma once
#include <string>

namespace monitor {

// The bank code for a custom identifier from the installed table, or "" (no table, an empty one,
// no entry, or an entry that is not a usable bank code). A missing or empty table logs
// "Error reading plist: ...".
std::string LookUpBankCode(const std::string& customId);

// Sends ULVEX_MSG_UKEYCOMMING with the device name to the bank's monitor and waits (bounded) for
// its answer. 0 when a bank code was found and the hand-over attempted, 1 otherwise.
int SendDevNameToSev(const std::string& customId, const std::string& name);

}  // namespace monitor
