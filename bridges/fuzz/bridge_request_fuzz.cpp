// The bridge's handling of a page's request: any bytes as the "param" text, read by every operation
// of the host's table (over stand-in exports that check the buffers they are given), and the
// dictionary's way through the property list and back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "HostOperations.h"

namespace {

long text(char* out) {
    std::strcpy(out, "0123456789");
    return 0;
}
long code(char*) { return -106; }
long stored(char*) { return 0; }
long info(int, char* out) {
    std::memset(out, 'x', 499);  // the 500-byte output, filled to its end
    return 0;
}
long request(int, int, int, char* out) {
    std::memset(out, 'r', 6143);
    return 0;
}
long sign(char*, long, long, const char* data, char* out, unsigned int outLen) {
    if (outLen < 2 * std::strlen(data) / 3 + 8192) std::abort();  // the buffer is sized from the data
    std::memset(out, 's', outLen);
    return 0;
}
long none() { return 0; }

hostapp::SignExports stubs() {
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::vector<bridge::Operation> ops = hostapp::signOperations(stubs());
    const bridge::json args = bridge::json::parse(data, data + size, nullptr, false);
    if (args.is_discarded()) return 0;
    if (args.is_object())
        for (const bridge::Operation& op : ops) op.run(args);
    if (auto p = bridge::toPlist(args)) bridge::toJson(*p).dump(-1, ' ', false, bridge::json::error_handler_t::replace);
    return 0;
}
