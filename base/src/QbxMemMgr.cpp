#include "QbxMemMgr.h"

#include <cstdlib>

namespace QBX {

// The last size is shared by every thread that allocates from this heap; relaxed atomic stores
// and loads keep that free of data races without a lock.
void* CCRTHeap::Allocate(size_t bytes) {
    __atomic_store_n(&m_lastSize, bytes, __ATOMIC_RELAXED);
    return std::malloc(bytes);
}

void CCRTHeap::Free(void* p) {
    __atomic_store_n(&m_lastSize, size_t(0), __ATOMIC_RELAXED);
    std::free(p);
}

void* CCRTHeap::Reallocate(void* p, size_t bytes) {
    __atomic_store_n(&m_lastSize, bytes, __ATOMIC_RELAXED);
    return std::realloc(p, bytes);
}

size_t CCRTHeap::GetSize(void*) { return __atomic_load_n(&m_lastSize, __ATOMIC_RELAXED); }

}  // namespace QBX
