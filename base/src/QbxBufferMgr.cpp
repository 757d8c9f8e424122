#include "QbxBuffer.h"

namespace QBX {

namespace {

// Bytes of a header for count elements of elementSize bytes, and the capacity it gives
// (((count + 8) & ~7) - 1); false when the count is negative or the size does not fit.
bool HeaderSize(int count, int elementSize, size_t& bytes, int& capacity) {
    if (count < 0 || count > QBX_MAX_BUFFER_LENGTH || elementSize <= 0) return false;
    const size_t rounded = (static_cast<size_t>(count) + 8) & ~static_cast<size_t>(7);
    if (rounded > (SIZE_MAX - sizeof(CBufferData)) / static_cast<size_t>(elementSize)) return false;
    bytes = sizeof(CBufferData) + rounded * static_cast<size_t>(elementSize);
    capacity = static_cast<int>(rounded - 1);
    return true;
}

}  // namespace

CBufferData* CQbxBufferMgr::Allocate(int count, int elementSize) {
    size_t bytes;
    int capacity;
    if (!HeaderSize(count, elementSize, bytes, capacity)) return nullptr;
    CBufferData* h = static_cast<CBufferData*>(m_pMemMgr->Allocate(bytes));
    if (!h) return nullptr;
    h->pBufferMgr = this;
    h->nRefs = 1;
    h->nAllocLength = capacity;
    h->nDataLength = 0;
    return h;
}

void CQbxBufferMgr::Free(CBufferData* data) {
    if (data == &m_nil) return;
    m_pMemMgr->Free(data);
}

CBufferData* CQbxBufferMgr::Reallocate(CBufferData* data, int count, int elementSize) {
    size_t bytes;
    int capacity;
    // The nil buffer is part of this object and cannot be resized.
    if (data == &m_nil || !HeaderSize(count, elementSize, bytes, capacity)) return nullptr;
    CBufferData* h = static_cast<CBufferData*>(m_pMemMgr->Reallocate(data, bytes));
    if (!h) return nullptr;
    h->nAllocLength = capacity;
    return h;
}

CBufferData* CQbxBufferMgr::GetNilBuffer() {
    m_nil.AddRef();
    return &m_nil;
}

}  // namespace QBX
