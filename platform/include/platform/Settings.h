// The suite's settings: built-in defaults, overridden by the install folder's settings.plist,
// then by ULVEX_<KEY> environment variables.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace ulvex {
namespace settings {

// A known setting: its key (upper case, as in the environment variable ULVEX_<KEY> and in
// settings.plist) and its built-in default as text.
struct Default {
    const char* key;
    const char* value;
    const char* purpose;
};

// Every setting of the suite with its default (SettingsDefaults.cpp).
const std::vector<Default>& defaults();

// The value of a setting as text. Throws std::invalid_argument for a key that has no default,
// so that a misspelt key fails loudly instead of reading as empty.
std::string get(const std::string& key);

// Integer settings (decimal, or hexadecimal with 0x). A value that is not a number gives the default.
long long getInt(const std::string& key);

// Byte settings written as hexadecimal text ("00112233..."); spaces are ignored.
std::vector<unsigned char> getBytes(const std::string& key);

// True for "1", "true", "yes" or "on" (any case).
bool getBool(const std::string& key);

// Drops the cached settings.plist, so that the next get() reads it again (tests, and callers that
// change the root at run time).
void reload();

}  // namespace settings
}  // namespace ulvex
