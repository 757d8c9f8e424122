// The demo's bank page, one call at a time: loads the installed libUlvexVARNOHVR by path, as a
// browser bridge does, calls one of its exports with the page's arguments, prints the returned code
// and writes the text output to a file. The PIN dialog is answered by the answer script that the
// setting UI_ANSWER_SCRIPT names.
//
//   enrol-demo request CERTTYPE KEYTYPE HASH OUTFILE    GMCreatePKCS10 (6144-byte output)
//   enrol-demo write INFILE                             GMWritePKCS7 with the file's text
//   enrol-demo info CERTTYPE OUTFILE                    GetCertInfo
//   enrol-demo sign DN HASH FLAG INFILE OUTFILE         GMUsbKeySign over the file's text (8192 bytes)
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/Paths.h"

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: enrol-demo request CERTTYPE KEYTYPE HASH OUTFILE | write INFILE | info CERTTYPE OUTFILE |\n"
                 "                  sign DN HASH FLAG INFILE OUTFILE\n");
    return 2;
}

std::string readAll(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool writeText(const char* path, const std::vector<char>& out) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << out.data();
    return static_cast<bool>(file);
}

void* library() {
    static void* handle = nullptr;
    if (!handle) {
        const std::string path = ulvex::paths::installDir() + "/libUlvexVARNOHVR.so";
        handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) std::fprintf(stderr, "enrol-demo: %s\n", dlerror());
    }
    return handle;
}

template <class F>
F* exported(const char* name) {
    F* f = library() ? reinterpret_cast<F*>(dlsym(library(), name)) : nullptr;
    if (!f && library()) std::fprintf(stderr, "enrol-demo: the library has no %s\n", name);
    return f;
}

// Prints "NAME returned CODE" and gives the process's exit status: 0 when the call succeeded and
// its output was written.
int report(const char* name, long code, bool written = true) {
    std::printf("%s returned %ld\n", name, code);
    return code == 0 && written ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string step = argv[1];
    if (step == "request" && argc == 6) {
        auto create = exported<long(int, int, int, char*)>("GMCreatePKCS10");
        if (!create) return 3;
        std::vector<char> out(6144, 0);
        const long code = create(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), out.data());
        return report("GMCreatePKCS10", code, code == 0 && writeText(argv[5], out));
    }
    if (step == "write" && argc == 3) {
        auto write = exported<long(char*)>("GMWritePKCS7");
        if (!write) return 3;
        std::string text = readAll(argv[2]);
        return report("GMWritePKCS7", write(&text[0]));
    }
    if (step == "info" && argc == 4) {
        auto info = exported<long(int, char*)>("GetCertInfo");
        if (!info) return 3;
        std::vector<char> out(1024, 0);
        const long code = info(std::atoi(argv[2]), out.data());
        return report("GetCertInfo", code, code == 0 && writeText(argv[3], out));
    }
    if (step == "sign" && argc == 7) {
        auto sign = exported<long(char*, long, long, const char*, char*, unsigned int)>("GMUsbKeySign");
        if (!sign) return 3;
        std::string dn = argv[2];
        const std::string text = readAll(argv[5]);
        std::vector<char> out(8192, 0);
        const long code = sign(&dn[0], std::atol(argv[3]), std::atol(argv[4]), text.c_str(), out.data(),
                               static_cast<unsigned>(out.size()));
        return report("GMUsbKeySign", code, code == 0 && writeText(argv[6], out));
    }
    return usage();
}
