// A host of the installed signing library in a process of its own: loads libUlvexVARNOHVR by path
// from the install folder, calls one sign export once and exits, so that the library's exit-time
// cleanup runs as it does for every host.
//
//   sign-client dn|md5 SELECTOR HASH FLAG TEXTFILE RESULTFILE [OUTLEN]
//
// RESULTFILE receives the returned code as a decimal line, then the whole output buffer: OUTLEN
// bytes (default 8192) followed by 16 guard bytes, all filled with 'z' before the call.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/Paths.h"

namespace {
using SignFn = long (*)(char*, long, long, const char*, char*, unsigned int);
constexpr size_t kGuard = 16;
}  // namespace

int main(int argc, char** argv) {
    if (argc != 7 && argc != 8) {
        std::fprintf(stderr, "usage: sign-client dn|md5 SELECTOR HASH FLAG TEXTFILE RESULTFILE [OUTLEN]\n");
        return 2;
    }
    const std::string kind = argv[1];
    std::string selector = argv[2];
    const long hash = std::strtol(argv[3], nullptr, 10), flag = std::strtol(argv[4], nullptr, 10);
    std::ifstream in(argv[5], std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const unsigned outLen = argc == 8 ? static_cast<unsigned>(std::strtoul(argv[7], nullptr, 10)) : 8192;

    const std::string path = ulvex::paths::installDir() + "/libUlvexVARNOHVR.so";
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::fprintf(stderr, "sign-client: %s\n", dlerror());
        return 3;
    }
    auto sign = reinterpret_cast<SignFn>(dlsym(library, kind == "md5" ? "GMUsbKeySign_PubKey" : "GMUsbKeySign"));
    if (!sign) {
        std::fprintf(stderr, "sign-client: no sign export\n");
        return 3;
    }
    std::vector<char> out(outLen + kGuard, 'z');
    const long code = sign(&selector[0], hash, flag, text.c_str(), out.data(), outLen);

    std::ofstream result(argv[6], std::ios::binary | std::ios::trunc);
    result << code << '\n';
    result.write(out.data(), static_cast<std::streamsize>(out.size()));
    return result ? 0 : 4;
}
