/*
 * Builds the paths and the edition name the programs share. Absolute paths go through resolve(),
 * which puts the ULVEX_ROOT folder in front, while "~" paths follow $HOME and ignore that root.
 * The environment is read anew on each call, so a changed root takes effect at once.
 */
#include "platform/Paths.h"

#include <cstdlib>

#include "platform/Settings.h"

namespace ulvex {
namespace paths {

namespace {
std::string envOr(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string(fallback);
}
}  // namespace

// Accepts 1 to 32 ASCII letters, digits and underscores; slashes and dots are refused, so a code
// cannot lead a file name into another folder.
bool isValidBankCode(const std::string& code) {
    if (code.empty() || code.size() > 32) return false;
    for (char c : code) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) return false;
    }
    return true;
}

std::string root() {
    // Trailing slashes go, so "/srv/x/" and "/tmp" join as "/srv/x/tmp"; a root of "/" becomes "",
    // which leaves absolute paths as they are.
    std::string r = envOr("ULVEX_ROOT", "");
    while (!r.empty() && r.back() == '/') r.pop_back();
    return r;
}

std::string home() {
    std::string h = envOr("HOME", "/");
    while (h.size() > 1 && h.back() == '/') h.pop_back();
    return h;
}

std::string resolve(const std::string& path) {
    if (path == "~") return home();
    if (path.rfind("~/", 0) == 0) return home() + path.substr(1);
    // Relative paths match none of these cases and are returned unchanged.
    if (!path.empty() && path[0] == '/') return root() + path;
    return path;
}

std::string bankCode() {
    // The bank code ends up in socket and lock-file names: anything but a short identifier
    // falls back to the built-in edition.
    std::string code = settings::get("BANK_CODE");
    return isValidBankCode(code) ? code : std::string("VARNO");
}

std::string editionName() { return "HVR_" + bankCode(); }

std::string tmpDir() { return resolve("/tmp"); }
std::string installDir() { return resolve("/Library/Application Support/Halvinor/VARNO_DAvi_Halvinor"); }
std::string frameworksDir() { return resolve("/Library/Frameworks"); }
std::string applicationsDir() { return resolve("/Applications"); }
std::string halvinorDir() { return resolve("/Library/Application Support/Halvinor"); }

}  // namespace paths
}  // namespace ulvex
