/*
 * Frees the items first, because the base map holds only untyped pointers to them.
 */
#include "token/CUlvexTokenList.h"

void CUlvexTokenList::RemoveAll() {
    for (QBX::POSITION pos = GetStartPosition(); pos;) {
        void* item = GetNext(pos)->m_value;
        delete static_cast<CUlvexTokenItem*>(item);
    }
    QBX::CQbxMap<unsigned int, void*>::RemoveAll();
}
