// A host of the installed signing library in a process of its own: loads libUlvexVARNOHVR by path
// from the install folder, calls one of its one-text exports once and exits.
//
//   settings-client EXPORT TEXT RESULTFILE
//
// The setters (SetCharset, SetLanguage, SetWarningMsg) get TEXT; every other export gets a 64-byte
// output buffer filled with 'z' (TEXT unused). RESULTFILE receives the returned code as a decimal
// line, then that buffer.
#include <dlfcn.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "platform/Paths.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: settings-client EXPORT TEXT RESULTFILE\n");
        return 2;
    }
    const std::string name = argv[1];
    std::string text = argv[2];
    const std::string path = ulvex::paths::installDir() + "/libUlvexVARNOHVR.so";
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::fprintf(stderr, "settings-client: %s\n", dlerror());
        return 3;
    }
    auto call = reinterpret_cast<long (*)(char*)>(dlsym(library, name.c_str()));
    if (!call) {
        std::fprintf(stderr, "settings-client: no %s\n", name.c_str());
        return 3;
    }
    std::vector<char> out(64, 'z');
    const long code = call(name.compare(0, 3, "Set") == 0 ? &text[0] : out.data());
    std::ofstream result(argv[3], std::ios::binary | std::ios::trunc);
    result << code << '\n';
    result.write(out.data(), static_cast<std::streamsize>(out.size()));
    return result ? 0 : 4;
}
