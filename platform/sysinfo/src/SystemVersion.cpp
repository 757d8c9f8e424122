#include "platform/SystemVersion.h"

#include <algorithm>
#include <cstdlib>

#include "platform/Settings.h"

namespace ulvex {
namespace sysinfo {

std::string systemVersionText() { return settings::get("SYSTEM_VERSION"); }

unsigned systemVersionCode(const std::string& text) {
    const unsigned kNewest = 0x1099;
    int parts[3] = {0, 0, 0};
    const char* p = text.c_str();
    for (int i = 0; i < 3; i++) {
        if (*p < '0' || *p > '9') {
            if (i == 0) return kNewest;
            break;
        }
        char* end = nullptr;
        long v = std::strtol(p, &end, 10);
        parts[i] = static_cast<int>(std::min(v, 99L));
        p = end;
        if (*p != '.') break;
        p++;
    }
    if (parts[0] != 10) return parts[0] > 10 ? kNewest : 0x1000;
    return 0x1000 | (std::min(parts[1], 9) << 4) | std::min(parts[2], 9);
}

unsigned systemVersionCode() { return systemVersionCode(systemVersionText()); }

}  // namespace sysinfo
}  // namespace ulvex
