// Test heap that records what it is asked for and can refuse large requests, and a private
// buffer manager over it.
#pragma once
#include <cstdlib>

#include "QbxBuffer.h"

namespace qbxtest {

struct RecordingHeap : QBX::IQbxMemMgr {
    size_t lastRequest = 0;
    size_t limit = size_t(1) << 30;  // requests above this fail, as a full heap would
    int live = 0;                    // blocks allocated and not yet freed

    void* Allocate(size_t bytes) override {
        lastRequest = bytes;
        if (bytes > limit) return nullptr;
        void* p = std::malloc(bytes);
        if (p) live++;
        return p;
    }
    void Free(void* p) override {
        if (p) live--;
        std::free(p);
    }
    void* Reallocate(void* p, size_t bytes) override {
        lastRequest = bytes;
        return bytes > limit ? nullptr : std::realloc(p, bytes);
    }
    size_t GetSize(void*) override { return lastRequest; }
};

// A buffer manager of its own, so that a test sees every allocation and checks that all of them
// were returned.
struct PrivateManager {
    RecordingHeap heap;
    QBX::CQbxBufferMgr mgr{&heap};
    long long NilRefs() const { return mgr.NilHeader()->RefCount(); }
};

}  // namespace qbxtest
