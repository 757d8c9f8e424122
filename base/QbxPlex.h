// Node blocks of the map and the list: one heap allocation of a link to the previous block
// followed by the nodes, all blocks of a container freed together.
#pragma once
#include <cstddef>
#include <cstdint>

#include "QbxMemMgr.h"

namespace QBX {

struct CQbxPlex {
    CQbxPlex* m_pNext;  // the block allocated before this one

    void* data() { return this + 1; }

    // A new block of count elements of size bytes each from _qbxMemoryManager, chained in front of
    // head; null when it cannot be allocated (head unchanged).
    static CQbxPlex* Create(CQbxPlex*& head, size_t count, size_t size) {
        if (count == 0 || size > (SIZE_MAX - sizeof(CQbxPlex)) / count) return nullptr;
        CQbxPlex* block = static_cast<CQbxPlex*>(_qbxMemoryManager->Allocate(sizeof(CQbxPlex) + count * size));
        if (!block) return nullptr;
        block->m_pNext = head;
        head = block;
        return block;
    }

    // Frees head and every block behind it, and clears head.
    static void FreeChain(CQbxPlex*& head) {
        CQbxPlex* block = head;
        while (block) {
            CQbxPlex* next = block->m_pNext;
            _qbxMemoryManager->Free(block);
            block = next;
        }
        head = nullptr;
    }

    // Chains the count slots of size bytes of block onto the free list (a pointer stored at the
    // start of each free slot) so that the block's first slot is taken first.
    static void PushSlots(CQbxPlex* block, size_t count, size_t size, void*& freeList) {
        unsigned char* slots = static_cast<unsigned char*>(block->data());
        for (size_t i = count; i-- > 0;) {
            void* slot = slots + i * size;
            *static_cast<void**>(slot) = freeList;
            freeList = slot;
        }
    }
    static void* PopSlot(void*& freeList) {
        void* slot = freeList;
        freeList = *static_cast<void**>(slot);
        return slot;
    }
    static void PushSlot(void* slot, void*& freeList) {
        *static_cast<void**>(slot) = freeList;
        freeList = slot;
    }
};

static_assert(sizeof(CQbxPlex) == 8, "a block starts with an 8-byte link");

}  // namespace QBX
