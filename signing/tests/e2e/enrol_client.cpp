// A host of the installed signing library in a process of its own: loads libUlvexVARNOHVR by path
// from the install folder, asks once for a new key pair and its certificate request, and exits.
//
//   enrol-client CERTTYPE KEYTYPE HASH RESULTFILE
//
// RESULTFILE receives the returned code as a decimal line, then the whole output buffer: the
// 6144 bytes every caller provides followed by 16 guard bytes, all filled with 'z' before the call.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/Paths.h"

namespace {
using CreateFn = long (*)(int, int, int, char*);
constexpr size_t kOutSize = 6144, kGuard = 16;
}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: enrol-client CERTTYPE KEYTYPE HASH RESULTFILE\n");
        return 2;
    }
    const std::string path = ulvex::paths::installDir() + "/libUlvexVARNOHVR.so";
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::fprintf(stderr, "enrol-client: %s\n", dlerror());
        return 3;
    }
    auto create = reinterpret_cast<CreateFn>(dlsym(library, "GMCreatePKCS10"));
    if (!create) {
        std::fprintf(stderr, "enrol-client: no GMCreatePKCS10\n");
        return 3;
    }
    std::vector<char> out(kOutSize + kGuard, 'z');
    const long code = create(std::atoi(argv[1]), std::atoi(argv[2]), std::atoi(argv[3]), out.data());
    std::ofstream result(argv[4], std::ios::binary | std::ios::trunc);
    result << code << '\n';
    result.write(out.data(), static_cast<std::streamsize>(out.size()));
    return result ? 0 : 4;
}
