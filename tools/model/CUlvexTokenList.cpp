/*
 * Maps keys to token items it deletes on removal or replacement. First and Next share one cursor,
 * so only one walk can run at a time, and Add or Remove ends it: Next then returns null until
 * First.
 */
#include "CUlvexTokenList.h"

namespace UlvexTools {

CUlvexTokenItem* CUlvexTokenList::Add(uint32_t key, uint32_t slot, const _S_DEV_CONFIG& config) {
    // Frees any item already under this key, so earlier pointers to it become invalid.
    Remove(key);
    auto* item = new CUlvexTokenItem(slot, config);
    try {
        SetAt(key, item);
    } catch (...) {
        delete item;
        throw;
    }
    m_position = nullptr;
    return item;
}

CUlvexTokenItem* CUlvexTokenList::Lookup(uint32_t slot) const {
    void* item = nullptr;
    return QBX::CQbxMap<unsigned int, void*>::Lookup(slot, item) ? static_cast<CUlvexTokenItem*>(item) : nullptr;
}

void CUlvexTokenList::Remove(uint32_t slot) {
    CUlvexTokenItem* item = Lookup(slot);
    if (!item) return;
    RemoveKey(slot);
    m_position = nullptr;
    delete item;
}

CUlvexTokenItem* CUlvexTokenList::Item(QBX::POSITION& pos) const {
    // GetNext moves pos on before the item is returned.
    return pos ? static_cast<CUlvexTokenItem*>(GetNext(pos)->m_value) : nullptr;
}

CUlvexTokenItem* CUlvexTokenList::First() {
    m_position = GetStartPosition();
    return Item(m_position);
}

CUlvexTokenItem* CUlvexTokenList::Next() { return Item(m_position); }

}  // namespace UlvexTools
