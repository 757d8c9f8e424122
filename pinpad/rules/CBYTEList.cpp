/*
 * Keeps PIN bytes in separate buffers that the list owns from AddTail until RemoveAll, which wipes
 * each one before freeing it.
 */
#include "rules/CBYTEList.h"

#include <openssl/crypto.h>

#include "QbxException.h"
#include "QbxMemMgr.h"

CBYTEList::~CBYTEList() { RemoveAll(); }

void CBYTEList::AddByte(unsigned char byte) {
    auto* cell = static_cast<unsigned char*>(QBX::_qbxMemoryManager->Allocate(1));
    if (!cell) throw QBX::CQbxException(QBX::QBX_E_OUTOFMEMORY);
    *cell = byte;
    try {
        m_list.AddTail(cell);
    } catch (...) {
        // If AddTail throws, the list does not own the cell, so it is wiped and freed here.
        OPENSSL_cleanse(cell, 1);
        QBX::_qbxMemoryManager->Free(cell);
        throw;
    }
}

void CBYTEList::RemoveAll() {
    for (QBX::POSITION pos = m_list.GetHeadPosition(); pos;) {
        unsigned char* cell = m_list.GetNext(pos);
        OPENSSL_cleanse(cell, 1);  // the bytes are PIN characters
        QBX::_qbxMemoryManager->Free(cell);
    }
    m_list.RemoveAll();
}
