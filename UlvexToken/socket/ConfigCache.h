// The part of each slot's key configuration that no PIN entry changes, kept between calls of this
// process. An entry serves only the key it was read from (serial and the monitor's plug count)
// and only while the monitor's change count of the slot is the one it was read under: any command
// that may change the key, sent by any process, moves that count on.
#pragma once
#include <cstdint>

#include "DevConfig.h"
#include "KeyIdentity.h"

namespace Ulvex {

// One cache per process (per copy of the token library); safe from any thread.
class CConfigCache {
public:
    // Copies the entry of slot into config when it was read from key under change count changes.
    static bool Find(uint32_t slot, const P11_KEY_IDENTITY& key, uint32_t changes, _S_DEV_CONFIG* config);
    // Keeps config as read from key under change count changes; it replaces the slot's entry.
    static void Store(uint32_t slot, const P11_KEY_IDENTITY& key, uint32_t changes, const _S_DEV_CONFIG& config);
};

}  // namespace Ulvex
