#include "QbxMemMgr.h"

#include <cstdlib>

namespace QBX {

void* CCRTHeap::Allocate(size_t bytes) {
    m_lastSize = bytes;
    return std::malloc(bytes);
}

void CCRTHeap::Free(void* p) {
    m_lastSize = 0;
    std::free(p);
}

void* CCRTHeap::Reallocate(void* p, size_t bytes) {
    m_lastSize = bytes;
    return std::realloc(p, bytes);
}

size_t CCRTHeap::GetSize(void*) { return m_lastSize; }

}  // namespace QBX
