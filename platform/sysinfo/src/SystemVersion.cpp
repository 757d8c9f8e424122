/*
 * Turns the configured version text into a compact number that can be compared with < and >, and
 * finds a readable name for the running system. The number comes from the setting SYSTEM_VERSION
 * alone, so it need not match the real system. The name is searched for in order: the setting
 * SYSTEM_NAME, the os-release files, then uname.
 */
#include "platform/SystemVersion.h"

#include <sys/utsname.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "platform/Settings.h"

namespace ulvex {
namespace sysinfo {

std::string systemVersionText() { return settings::get("SYSTEM_VERSION"); }

// Reads up to three dotted numbers and stops at the first thing that does not fit, with the
// missing parts as 0: "10.7" and "10.7beta" both give 0x1070. A text that does not begin with a
// digit, even one with a leading space, gives the newest code.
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
        // Capped before narrowing to int: strtol returns LONG_MAX for a number too long to hold,
        // which becomes 99 here.
        parts[i] = static_cast<int>(std::min(v, 99L));
        p = end;
        if (*p != '.') break;
        p++;
    }
    // Majors below 10 share the lowest code 0x1000, so they still compare as older than 10.1.
    if (parts[0] != 10) return parts[0] > 10 ? kNewest : 0x1000;
    // Each part must fit its own hex digit, or 13 would spill into the major digits. "10.13.6"
    // becomes 0x1000 | 9 << 4 | 6 = 0x1096, so minors from 9 upwards are not told apart.
    return 0x1000 | (std::min(parts[1], 9) << 4) | std::min(parts[2], 9);
}

unsigned systemVersionCode() { return systemVersionCode(systemVersionText()); }

namespace {

// PRETTY_NAME of an os-release file, unquoted; "" when absent.
std::string prettyName(const char* path) {
    // A file that does not open makes the first getline fail, so it ends in the same empty result
    // as a file without the entry.
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        // rfind with position 0 tests only the start of the line; the 12 below is the length of
        // this prefix.
        if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
        std::string v = line.substr(12);
        // The size check keeps a lone quote character from counting as both the opening and the
        // closing one.
        if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
            v = v.substr(1, v.size() - 2);
        return v;
    }
    return std::string();
}

}  // namespace

std::string operatingSystemText() {
    const std::string set = settings::get("SYSTEM_NAME");
    if (!set.empty()) return set;
    // /etc comes first so that a local file wins over the vendor's copy under /usr/lib.
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
        const std::string name = prettyName(path);
        if (!name.empty()) return name;
    }
    // Last resort, such as in a minimal container without os-release; the result is then the
    // kernel's name and release, and empty if even uname fails.
    struct utsname u{};
    if (::uname(&u) != 0) return std::string();
    return std::string(u.sysname) + " " + u.release;
}

}  // namespace sysinfo
}  // namespace ulvex
