// The operating system's version as the dialogs test it, from the setting SYSTEM_VERSION, and the
// system's name as the system check shows it.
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

// The name and version of the operating system this process runs on, as a person reads it
// ("Debian GNU/Linux 12 (bookworm)"): the setting SYSTEM_NAME when set, else the system's own
// release text (os-release), else the kernel's name and release.
std::string operatingSystemText();

}  // namespace sysinfo
}  // namespace ulvex
