// The subject selector a signing call names its certificate by, parsed into CN, OU and O in the
// buffers the callers give, and matched against a certificate subject's text: the input is the
// subject, a NUL, then the selector.
#include <cstddef>
#include <cstdint>
#include <string>

#include "GMUsbKeyCommonEx.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t nul = input.find('\0');
    const std::string dn = input.substr(0, nul);
    const std::string selector = nul == std::string::npos ? std::string() : input.substr(nul + 1);
    char cn[1024], ou[256], o[256];
    CGMUsbKeyCommonEx::X_ParseQELBDN(selector.c_str(), cn, ou, o);
    CGMUsbKeyCommonEx::MatchDN(dn, cn, o, ou);
    return 0;
}
