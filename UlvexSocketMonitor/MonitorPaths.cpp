#include "MonitorPaths.h"

#include "platform/Paths.h"

namespace monitor {

std::string ControlSocketPath(const std::string& bankCode) {
    return ulvex::paths::tmpDir() + "/.HVR_" + bankCode + ".sock";
}

std::string OwnControlSocketPath() { return ControlSocketPath(ulvex::paths::bankCode()); }

std::string LockFilePath() { return ulvex::paths::tmpDir() + "/MonitorApp_" + ulvex::paths::bankCode() + ".lock"; }

std::string DeviceSemaphoreName(const std::string& deviceName) {
    return ulvex::paths::tmpDir() + "/." + deviceName + ".sem";
}

std::string CustomIdTablePath() { return ulvex::paths::halvinorDir() + "/HVR_Bank_CustomIDs.plist"; }

bool IsSafeBankCode(const std::string& code) {
    if (code.empty() || code.size() > 32) return false;
    for (unsigned char c : code)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return true;
}

}  // namespace monitor
