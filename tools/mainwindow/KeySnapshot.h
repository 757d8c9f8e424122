// What the main window shows of the keys: a copy of the token manager's list taken under its lock
// on the loading thread, so that the main thread reads keys and certificates without the lock
// and never holds a pointer into the list that a later load frees. Keys are found by slot,
// certificates by their item index (1, 2, 3 ... as the manager numbered them).
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "token/DevConfig.h"

namespace UlvexTools {

class CUlvexTokenList;

struct CertEntry {
    uint32_t index = 0;  // the certificate item's index on its key
    std::string name;    // the container
    uint32_t usage = 0;
    uint32_t algorithm = 0;  // 1 RSA, 2 SM2
    uint8_t valid = 0;
    std::vector<unsigned char> der;
};

struct KeyEntry {
    uint32_t slot = 0;
    _S_DEV_CONFIG config{};
    uint8_t needClear = 0;
    std::vector<CertEntry> certs;  // in index order

    // The 16 serial bytes (configuration byte 248) and the 32 label bytes as text, each up to a
    // NUL, as the key node names them.
    std::string serialText() const;
    std::string labelText() const;
    uint8_t triesLeft() const { return config.userPinInfo[2]; }
    bool firstPinNotSet() const { return (config.pinFlags >> 19) & 1; }
    // Entries that hold a certificate.
    uint32_t validCertCount() const;
    const CertEntry* cert(uint32_t index) const;
};

// The keys in the list's order (the order of display).
using KeySnapshot = std::vector<KeyEntry>;
using KeySnapshotPtr = std::shared_ptr<const KeySnapshot>;

// Copies the list; the caller holds the manager's lock (CUlvexTokenManager::ReadTokenList).
KeySnapshot TakeSnapshot(CUlvexTokenList& list);
const KeyEntry* FindKey(const KeySnapshot& keys, uint32_t slot);

}  // namespace UlvexTools
