// TokenInfo: reads the key's serial number and hands it out scrambled with a caller's seed
// (PVJALGEncrypt). Its state is process-wide and unguarded: one thread at a time.
#pragma once
#include <cstddef>
#include <cstdint>

#include "p11/Cryptoki.h"

class __attribute__((visibility("default"))) TokenInfo {
public:
    // 0, 15 (no key or the module failed); 2 an output too small; 4 no seed or no serial;
    // 20 the scrambler failed.
    long CheckDevice(CK_SLOT_ID& slot, CK_TOKEN_INFO& tokenInfo);
    // The key's 16-character serial without trailing blanks and its NUL.
    long GetKeySN(char* out, size_t capacity);
    // At most 1023 bytes; a longer seed is refused (4).
    long SetRandom(const char* seed);
    // The serial scrambled with the seed (a new text only after a new seed) and its NUL.
    long GetEnSN(char* out, size_t capacity);
    // The scrambled serial's length as decimal text.
    long GetEnSNLen(char* out, size_t capacity);

    // The scrambler's last failure message.
    static const char* LastMessage();
};
