/*
 * Puts the monitor's run-time paths together from the folders and bank code of ulvex::paths,
 * asking for them again on each call.
 */
#include "MonitorPaths.h"

#include "platform/Paths.h"

namespace monitor {

std::string ControlSocketPath(const std::string& bankCode) {
    return ulvex::paths::tmpDir() + "/.HVR_" + bankCode + ".sock";
}

std::string OwnControlSocketPath() { return ControlSocketPath(ulvex::paths::bankCode()); }

std::string LockDir() { return ulvex::paths::resolve("/run/ulvex"); }

std::string LockFilePath() { return LockDir() + "/MonitorApp_" + ulvex::paths::bankCode() + ".lock"; }

// With a temporary folder of /tmp, the device 1780-0303-20-5-2 gives /tmp/.1780-0303-20-5-2.sem.
std::string DeviceSemaphoreName(const std::string& deviceName) {
    return ulvex::paths::tmpDir() + "/." + deviceName + ".sem";
}

std::string CustomIdTablePath() { return ulvex::paths::halvinorDir() + "/HVR_Bank_CustomIDs.plist"; }

bool IsSafeBankCode(const std::string& code) { return ulvex::paths::isValidBankCode(code); }

}  // namespace monitor
