// Stand-ins for the signing library's exports behind the host's operations: each checks the buffer
// it is given (a signature's room must be sized from the data) and fills it to its end, so that a
// fuzz target finds a room too small or a result read past its text.
#pragma once
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "HostOperations.h"

namespace fuzzstubs {

inline long text(char* out) {
    std::strcpy(out, "0123456789");
    return 0;
}
inline long code(char*) { return -106; }
inline long stored(char*) { return 0; }
inline long info(int, char* out) {
    std::memset(out, 'x', 499);  // the 500-byte output, filled to its end
    return 0;
}
inline long request(int, int, int, char* out) {
    std::memset(out, 'r', 6143);
    return 0;
}
inline long sign(char*, long, long, const char* data, char* out, unsigned int outLen) {
    if (outLen < 2 * std::strlen(data) / 3 + 8192) std::abort();  // the buffer is sized from the data
    std::memset(out, 's', outLen);
    return 0;
}
inline long none() { return 0; }

inline hostapp::SignExports stubs() {
    const std::map<std::string, void*> byName = {
        {"get_LastError", reinterpret_cast<void*>(none)},   {"GetMediaID", reinterpret_cast<void*>(text)},
        {"GetVersion", reinterpret_cast<void*>(text)},      {"GetDriverVersion", reinterpret_cast<void*>(text)},
        {"CustInitCard", reinterpret_cast<void*>(code)},    {"SetCharset", reinterpret_cast<void*>(code)},
        {"SetLanguage", reinterpret_cast<void*>(code)},     {"SetWarningMsg", reinterpret_cast<void*>(stored)},
        {"GMWritePKCS7", reinterpret_cast<void*>(code)},    {"GetCertInfo", reinterpret_cast<void*>(info)},
        {"GMCreatePKCS10", reinterpret_cast<void*>(request)}, {"GMUsbKeySign", reinterpret_cast<void*>(sign)},
        {"GMUsbKeySign_PubKey", reinterpret_cast<void*>(sign)},
    };
    return hostapp::BindExports(
        [&](const char* name) -> void* {
            const auto it = byName.find(name);
            return it == byName.end() ? nullptr : it->second;
        },
        [](const char*) {});
}


}  // namespace fuzzstubs
