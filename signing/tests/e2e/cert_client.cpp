// A host of the installed signing library in a process of its own: loads libUlvexVARNOHVR by path
// from the install folder, calls one of its key-side exports once and exits.
//
//   cert-client write TEXTFILE RESULTFILE     GMWritePKCS7 on the text, in a buffer of its exact size
//   cert-client info CERTTYPE RESULTFILE      GetCertInfo into the 500 bytes a host gives
//   cert-client mediaid TEXT RESULTFILE       GetMediaID on a 60-byte buffer holding TEXT ("-": empty)
//   cert-client init MEDIAID RESULTFILE       CustInitCard ("-": empty)
//
// RESULTFILE receives the returned code as a decimal line, then the whole buffer the export was
// given followed by 16 guard bytes 'z' (write: the text with its NUL; info: filled with 'z').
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
using TextFn = long (*)(char*);
using InfoFn = long (*)(int, char*);
constexpr size_t kGuard = 16, kInfoSize = 500, kMediaIdSize = 60;
}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: cert-client write|info|mediaid|init ARG RESULTFILE\n");
        return 2;
    }
    const std::string kind = argv[1], arg = argv[2];
    const std::string path = ulvex::paths::installDir() + "/libUlvexVARNOHVR.so";
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::fprintf(stderr, "cert-client: %s\n", dlerror());
        return 3;
    }
    const char* name = kind == "write"     ? "GMWritePKCS7"
                       : kind == "info"    ? "GetCertInfo"
                       : kind == "mediaid" ? "GetMediaID"
                                           : "CustInitCard";
    void* fn = dlsym(library, name);
    if (!fn) {
        std::fprintf(stderr, "cert-client: no %s\n", name);
        return 3;
    }
    std::vector<char> buffer;
    long code = 0;
    if (kind == "info") {
        buffer.assign(kInfoSize + kGuard, 'z');
        code = reinterpret_cast<InfoFn>(fn)(std::atoi(arg.c_str()), buffer.data());
    } else {
        std::string text = arg == "-" ? "" : arg;
        size_t size = text.size() + 1;
        if (kind == "write") {
            std::ifstream in(arg, std::ios::binary);
            text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            size = text.size() + 1;
        } else if (kind == "mediaid") {
            size = kMediaIdSize;
        }
        buffer.assign(size + kGuard, 'z');
        std::memset(buffer.data(), 0, size);
        std::memcpy(buffer.data(), text.data(), text.size() < size ? text.size() : size - 1);
        code = reinterpret_cast<TextFn>(fn)(buffer.data());
    }
    std::ofstream result(argv[3], std::ios::binary | std::ios::trunc);
    result << code << '\n';
    result.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    return result ? 0 : 4;
}
