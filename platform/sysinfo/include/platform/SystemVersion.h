// The operating system's version as the dialogs test it, from the setting SYSTEM_VERSION.
#pragma once
#include <string>

namespace ulvex {
namespace sysinfo {

// The version text ("10.7.5", "14.5"): the setting SYSTEM_VERSION.
std::string systemVersionText();

// The version as four hexadecimal digits 0xMMmb (major in two BCD digits, minor and bug fix
// one digit each, capped at 9): "10.7.5" gives 0x1075, "10.13" gives 0x1093. A major version
// above 10, or a text that is no version, gives 0x1099, newer than every 10.x.
unsigned systemVersionCode(const std::string& text);
unsigned systemVersionCode();

}  // namespace sysinfo
}  // namespace ulvex
