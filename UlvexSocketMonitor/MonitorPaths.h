// Run-time names of the monitor: control sockets, lock file, device semaphores, the custom-identifier table.
#pragma once
#include <string>

namespace monitor {

// "%s/.%s.%s" of the temporary folder, "HVR_<bank code>" and "sock".
std::string ControlSocketPath(const std::string& bankCode);
// This edition's control socket (the bank code setting).
std::string OwnControlSocketPath();
// "/run/ulvex" under the root: the folder of the lock file, writable by the monitor's user only.
std::string LockDir();
// "MonitorApp_<bank code>.lock" in LockDir().
std::string LockFilePath();
// "%s/.%s.%s" of the temporary folder, the device name and "sem".
std::string DeviceSemaphoreName(const std::string& deviceName);
// The installed table that maps custom identifiers to bank codes.
std::string CustomIdTablePath();

// A bank code read from outside may name a socket only when it is 1 to 32 characters of [A-Za-z0-9_].
bool IsSafeBankCode(const std::string& code);

}  // namespace monitor
