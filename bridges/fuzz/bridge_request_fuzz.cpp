// The bridge's handling of a page's request: any bytes as the "param" text, read by every operation
// of the host's table (over stand-in exports that check the buffers they are given), and the
// dictionary's way through the property list and back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "HostOperations.h"

namespace {

long text(char* out) {
    std::strcpy(out, "0123456789");
    return 0;
}
long code(char*) { return -106; }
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
    hostapp::SignExports e;
    e.get_LastError = none;
    e.GetMediaID = text;
    e.GetVersion = text;
    e.CustInitCard = code;
    e.SetCharset = code;
    e.SetLanguage = code;
    e.SetWarningMsg = [](char*) -> long { return 0; };
    e.GetCertInfo = info;
    e.GMCreatePKCS10 = request;
    e.GMUsbKeySign = sign;
    e.GMUsbKeySign_PubKey = sign;
    e.GetDriverVersion = text;
    e.GMWritePKCS7 = code;
    return e;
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
