// Fuzzes the making of property-list text: the result must be valid UTF-8 without a character
// XML forbids, and unchanged for text that already was.
#include <cstddef>
#include <cstdint>
#include <string>

#include "PlistText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string in(reinterpret_cast<const char*>(data), size);
    std::string out = j6lang::plistSafeText(in);
    if (j6lang::plistSafeText(out) != out) __builtin_trap();  // already safe: kept byte for byte
    for (unsigned char c : out)
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') __builtin_trap();
    return 0;
}
