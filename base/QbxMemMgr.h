// The heap interface of the base library and the process-wide heap.
#pragma once
#include <cstddef>

#include "QbxApi.h"

namespace QBX {

class QBX_API IQbxMemMgr {
public:
    virtual ~IQbxMemMgr() {}
    virtual void* Allocate(size_t bytes) = 0;
    virtual void Free(void* p) = 0;
    virtual void* Reallocate(void* p, size_t bytes) = 0;
    virtual size_t GetSize(void* p) = 0;
};

// malloc-backed heap. GetSize returns the size of the most recent Allocate or Reallocate on this
// heap (0 after a Free), whatever block is passed; the field is not locked (relaxed atomic).
class QBX_API CCRTHeap : public IQbxMemMgr {
public:
    constexpr CCRTHeap() : m_lastSize(0) {}
    ~CCRTHeap() override {}
    void* Allocate(size_t bytes) override;
    void Free(void* p) override;
    void* Reallocate(void* p, size_t bytes) override;
    size_t GetSize(void* p) override;

private:
    size_t m_lastSize;
};

// Process-wide heap and the pointer through which containers and temporary strings allocate.
// Constant-initialised: usable before any static constructor runs.
extern QBX_API CCRTHeap g_heapmgr;
extern QBX_API IQbxMemMgr* _qbxMemoryManager;

}  // namespace QBX
