// CUlvexTokenManager: the tools app's model of the keys present and the key pairs and
// certificates in their containers, and every load of it. One per main window.
//
// Every method runs under the manager's lock and returns the manager's own list. An item from
// LookupTokenItem or from iterating the list belongs to the list: the next load that replaces or
// removes its slot destroys it, so no caller keeps one across a later load.
#pragma once
#include <cstdint>
#include <functional>

#include "CUlvexTokenList.h"
#include "QbxSync.h"

namespace UlvexTools {

// Room the container scan gives each read.
enum : uint32_t { TOOLS_MAX_SLOTS = 10, TOOLS_NAMES_SIZE = 5120, TOOLS_CERT_SIZE = 32768, TOOLS_PUBKEY_SIZE = 4096 };

class CUlvexTokenManager {
public:
    CUlvexTokenManager() = default;
    CUlvexTokenManager(const CUlvexTokenManager&) = delete;
    CUlvexTokenManager& operator=(const CUlvexTokenManager&) = delete;

    // Empties the list and loads every key present.
    CUlvexTokenList* LoadTokenList_QELB();
    // Loads one key unless its slot is listed already.
    CUlvexTokenList* AddTokenList_QELB(uint32_t slot);
    // Loads one key again in place of its item (slot 0: nothing).
    CUlvexTokenList* LoadTokenListWithSlotID_QELB(uint32_t slot);
    CUlvexTokenList* RemoveTokenList(uint32_t slot);
    CUlvexTokenItem* LookupTokenItem(uint32_t slot);
    // Reads the key's configuration again into item (entries and needClear kept); the token
    // library's status, 0xE011FFFF for a null item.
    uint32_t LoadTokenInfo(CUlvexTokenItem* item);
    // Runs reader with the list under the manager's lock, so that no load changes the list while
    // it is read (a caller copies what it needs to keep).
    void ReadTokenList(const std::function<void(CUlvexTokenList&)>& reader);

private:
    // Adds the key pairs of the slot's containers to item.
    void ScanContainers(CUlvexTokenItem* item);
    // Reads the configuration and, when it is read, lists the key with its containers.
    void LoadOne(uint32_t slot);

    CUlvexTokenList m_ToKenList;
    QBX::CCriticalSection tokenSection;
};

}  // namespace UlvexTools
