// The tools app's token list: the token library's slot-id map holding the tools app's items,
// with adding, lookup, removal and iteration in the map's bin order (the order of display).
#pragma once
#include <cstdint>

#include "CUlvexTokenItem.h"
#include "token/CUlvexTokenList.h"

namespace UlvexTools {

class CUlvexTokenList : public ::CUlvexTokenList {
public:
    CUlvexTokenList() = default;
    ~CUlvexTokenList() override = default;

    // A new item for slot with a copy of the configuration, stored under key; an item already
    // stored there is destroyed first.
    CUlvexTokenItem* Add(uint32_t key, uint32_t slot, const _S_DEV_CONFIG& config);
    CUlvexTokenItem* Lookup(uint32_t slot) const;
    // Destroys the slot's item.
    void Remove(uint32_t slot);
    void RemoveAll() { ::CUlvexTokenList::RemoveAll(); m_position = nullptr; }
    // The first item, then the following ones; null at the end. Adding or removing an item
    // ends an iteration.
    CUlvexTokenItem* First();
    CUlvexTokenItem* Next();

private:
    CUlvexTokenItem* Item(QBX::POSITION& pos) const;
    QBX::POSITION m_position = nullptr;
};

}  // namespace UlvexTools
