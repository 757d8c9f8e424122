// A host of the installed library's exported signing object in a process of its own: loads
// libUlvexVARNOHVR by path and calls CSignPlugin and TokenInfo by their C++ (type-decorated) names.
//
//   signobj-client raw|attached|detached TEXTFILE RESULTFILE [OUTLEN]
//   signobj-client bank DN HASH PLAINFILE DISPLAYFILE FILEPATH RESULTFILE [OUTLEN]
//   signobj-client serial SEED RESULTFILE
//
// Sign commands ask for the size first (NULL output), then sign into OUTLEN bytes (default 8192).
// RESULTFILE lines: the size query's code and length, the call's code and length, then the output
// up to its NUL. serial writes GetKeySN, GetEnSN twice and GetEnSNLen, each "code text".
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "CSignPlugin.h"
#include "platform/Paths.h"

namespace {

void* g_library = nullptr;

template <class F>
F* Bind(const char* name) {
    void* f = dlsym(g_library, name);
    if (!f) {
        std::fprintf(stderr, "signobj-client: no %s\n", name);
        std::exit(3);
    }
    return reinterpret_cast<F*>(f);
}

std::string ReadAll(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

using TextSign = long(void*, const char*, unsigned long, char*, unsigned long*);
using BankSign = long(void*, const char*, const char*, const char*, const char*, const char*, char*, unsigned long*);
using Text = long(void*, char*, unsigned long);

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) return 2;
    const std::string command = argv[1];
    const std::string path = ulvex::paths::installDir() + "/libUlvexVARNOHVR.so";
    g_library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!g_library) {
        std::fprintf(stderr, "signobj-client: %s\n", dlerror());
        return 3;
    }
    std::string report, resultPath;
    if (command == "serial") {
        resultPath = argv[3];
        auto getKeySN = Bind<Text>("_ZN9TokenInfo8GetKeySNEPcm");
        auto setRandom = Bind<long(void*, const char*)>("_ZN9TokenInfo9SetRandomEPKc");
        auto getEnSN = Bind<Text>("_ZN9TokenInfo7GetEnSNEPcm");
        auto getEnSNLen = Bind<Text>("_ZN9TokenInfo10GetEnSNLenEPcm");
        char self = 0;  // TokenInfo has no fields of its own
        char out[1024];
        auto line = [&](long code) { report += std::to_string(code) + " " + (code ? "" : out) + "\n"; };
        out[0] = 0;
        line(getEnSN(&self, out, sizeof out));
        line(getKeySN(&self, out, sizeof out));
        setRandom(&self, argv[2]);
        line(getEnSN(&self, out, sizeof out));
        line(getEnSN(&self, out, sizeof out));
        line(getEnSNLen(&self, out, sizeof out));
        line(getEnSN(&self, out, 4));
    } else {
        auto construct = Bind<void(void*)>("_ZN11CSignPluginC1Ev");
        auto destruct = Bind<void(void*)>("_ZN11CSignPluginD1Ev");
        alignas(CSignPlugin) static unsigned char object[sizeof(CSignPlugin)];
        construct(object);
        const bool bank = command == "bank";
        const int resultArg = bank ? 7 : 3;
        if (argc <= resultArg) return 2;
        resultPath = argv[resultArg];
        const unsigned long outLen = argc > resultArg + 1 ? std::strtoul(argv[resultArg + 1], nullptr, 10) : 8192;
        std::vector<char> out(outLen + 1, 'z');
        unsigned long sizeLength = 0, length = outLen;
        long sizeCode, code;
        if (bank) {
            auto sign = Bind<BankSign>("_ZN11CSignPlugin12DetachedSignEPKcS1_S1_S1_S1_PcPm");
            const std::string plain = ReadAll(argv[4]), display = ReadAll(argv[5]);
            const char* file = *argv[6] ? argv[6] : nullptr;
            sizeCode = sign(object, argv[2], argv[3], plain.c_str(), display.c_str(), file, nullptr, &sizeLength);
            code = sign(object, argv[2], argv[3], plain.c_str(), display.c_str(), file, out.data(), &length);
        } else {
            const char* name = command == "raw"        ? "_ZN11CSignPlugin7RawSignEPKcmPcPm"
                               : command == "attached" ? "_ZN11CSignPlugin12AttachedSignEPKcmPcPm"
                                                       : "_ZN11CSignPlugin12DetachedSignEPKcmPcPm";
            auto sign = Bind<TextSign>(name);
            const std::string text = ReadAll(argv[2]);
            sizeCode = sign(object, text.data(), text.size(), nullptr, &sizeLength);
            code = sign(object, text.data(), text.size(), out.data(), &length);
        }
        report = std::to_string(sizeCode) + " " + std::to_string(sizeLength) + "\n" + std::to_string(code) + " " +
                 std::to_string(length) + "\n";
        if (code == 0) report += std::string(out.data());
        else report += std::string(out.begin(), out.end() - 1) == std::string(outLen, 'z') ? "untouched" : "written";
        destruct(object);
    }
    std::ofstream result(resultPath, std::ios::binary | std::ios::trunc);
    result << report;
    return result ? 0 : 4;
}
