// Test heap for the containers: counts allocations and live blocks and can refuse allocations;
// installed as _qbxMemoryManager for the life of the object.
#pragma once
#include <cstdlib>

#include "QbxMemMgr.h"

namespace qbxtest {

class CountingHeap : public QBX::IQbxMemMgr {
public:
    CountingHeap() : m_previous(QBX::_qbxMemoryManager) { QBX::_qbxMemoryManager = this; }
    ~CountingHeap() override { QBX::_qbxMemoryManager = m_previous; }

    void* Allocate(size_t bytes) override {
        if (failAfter == 0) return nullptr;
        if (failAfter > 0) failAfter--;
        allocations++;
        live++;
        lastSize = bytes;
        return std::malloc(bytes);
    }
    void Free(void* p) override {
        if (p) live--;
        std::free(p);
    }
    void* Reallocate(void* p, size_t bytes) override { return std::realloc(p, bytes); }
    size_t GetSize(void*) override { return lastSize; }

    int allocations = 0;
    int live = 0;
    size_t lastSize = 0;
    int failAfter = -1;  // allocations still granted; -1 for no limit

private:
    QBX::IQbxMemMgr* m_previous;
};

}  // namespace qbxtest
