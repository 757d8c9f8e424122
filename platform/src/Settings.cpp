/*
 * Looks up settings as text and converts them to numbers, bytes or booleans. get() checks that the
 * key is known, then tries the environment, the settings file and the default in that order; the
 * typed getters all build on it. The file is parsed once and kept in a FileState shared by all
 * threads under its mutex, until reload() is called or the install folder changes.
 */
#include "platform/Settings.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "platform/Paths.h"
#include "platform/PropertyList.h"

namespace ulvex {
namespace settings {

namespace {
// Never destroyed: libraries trace, and so read settings, from their exit handlers.
struct FileState {
    // Guards the three fields below.
    std::mutex lock;
    bool loaded = false;
    std::string loadedFrom;
    plist::Dict file;
};
FileState& state() {
    static FileState* s = new FileState;
    return *s;
}

// The result points into the list that defaults() returns by reference, so that list must not
// change while it is in use.
const Default* findDefault(const std::string& key) {
    for (const Default& d : defaults())
        if (key == d.key) return &d;
    return nullptr;
}

std::optional<std::string> fromFile(const std::string& key) {
    std::lock_guard<std::mutex> guard(state().lock);
    // The mutex is already held and is not recursive, so installDir() must not read a setting
    // itself: that would come back here and deadlock.
    std::string path = paths::installDir() + "/settings.plist";
    // Comparing the path makes a changed root load its own file without a reload(). A file that
    // cannot be read is cached as empty and not tried again on each call.
    if (!state().loaded || state().loadedFrom != path) {
        state().file = plist::readDict(path).value_or(plist::Dict());
        state().loaded = true;
        state().loadedFrom = path;
    }
    auto it = state().file.find(key);
    if (it == state().file.end()) return std::nullopt;
    const plist::Value& v = it->second;
    if (auto s = v.asString()) return *s;
    if (auto i = v.asInt()) return std::to_string(*i);
    if (auto b = v.asBool()) return std::string(*b ? "1" : "0");
    // to_string writes six decimals, so a real 1.5 becomes "1.500000", which getInt() rejects in
    // favour of the default.
    if (auto d = std::get_if<double>(&v.v)) return std::to_string(*d);
    // Data becomes hexadecimal text, the form getBytes() reads: the byte 0x2F gives "2F".
    if (auto data = v.asData()) {
        static const char hex[] = "0123456789ABCDEF";
        std::string out;
        for (unsigned char c : *data) {
            out += hex[c >> 4];
            out += hex[c & 15];
        }
        return out;
    }
    // Arrays and dictionaries have no text form, so get() falls back to the default.
    return std::nullopt;
}
}  // namespace

std::string get(const std::string& key) {
    const Default* d = findDefault(key);
    if (!d) throw std::invalid_argument("unknown setting " + key);
    std::string envName = "ULVEX_" + key;
    // A variable that is set but empty still counts and gives "".
    if (const char* env = std::getenv(envName.c_str())) return env;
    if (auto v = fromFile(key)) return *v;
    return d->value;
}

long long getInt(const std::string& key) {
    auto parse = [](const std::string& text, long long* out) {
        if (text.empty()) return false;
        char* end = nullptr;
        errno = 0;
        long long v = std::strtoll(text.c_str(), &end, 0);
        // The whole text must be a number in range: "12abc" fails on the leftover letters and an
        // overflow through errno.
        if (errno != 0 || end == text.c_str() || *end != '\0') return false;
        *out = v;
        return true;
    };
    long long v = 0;
    if (parse(get(key), &v)) return v;
    // get() has thrown for an unknown key by now, so findDefault() is not null. A default that is
    // no number leaves v at 0.
    parse(findDefault(key)->value, &v);
    return v;
}

std::vector<unsigned char> getBytes(const std::string& key) {
    std::string text = get(key);
    std::vector<unsigned char> out;
    // Holds the first digit of a pair, or -1 when none is waiting. For "1f" it becomes 1, then 1
    // << 4 | 15 gives 31. Spaces may even stand inside a pair.
    int nibble = -1;
    for (char c : text) {
        if (std::isspace(static_cast<unsigned char>(c))) continue;
        int v;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        else throw std::invalid_argument("setting " + key + " is not hexadecimal");
        if (nibble < 0) nibble = v;
        else {
            out.push_back(static_cast<unsigned char>(nibble << 4 | v));
            nibble = -1;
        }
    }
    if (nibble >= 0) throw std::invalid_argument("setting " + key + " has an odd number of digits");
    return out;
}

bool getBool(const std::string& key) {
    std::string v = get(key);
    for (char& c : v) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return v == "1" || v == "true" || v == "yes" || v == "on";
}

void reload() {
    // The lock keeps the clearing from running while another thread searches the file's entries.
    std::lock_guard<std::mutex> guard(state().lock);
    state().loaded = false;
    state().file.clear();
}

}  // namespace settings
}  // namespace ulvex
