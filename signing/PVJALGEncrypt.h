// PVJALGEncrypt: the scrambler that hands out a key's serial mixed with a caller's seed. Its key and
// alphabet are the settings SIGN_SCRAMBLER_KEY and SIGN_SCRAMBLER_ALPHABET; whoever reverses the
// text needs the same two.
#pragma once
#include <cstddef>

namespace PVJALGEncrypt {

// Scrambles serial with seed into out (upper-case text and its NUL, within outCapacity). 0, or -1
// with a UTF-8 message in message (within messageCapacity, always NUL-terminated when it is > 0).
// The random draws come from the system's generator.
__attribute__((visibility("default"))) int TheCode(const char* seed, const char* serial, char* out, size_t outCapacity, char* message,
            size_t messageCapacity);

}  // namespace PVJALGEncrypt
