// A doubly linked list whose nodes are carved from blocks and recycled through a free list.
#pragma once
#include <cstddef>
#include <cstdint>
#include <new>

#include "QbxElementTraits.h"
#include "QbxException.h"
#include "QbxPlex.h"

namespace QBX {

// No lock: the owner serialises access. A position is a node and stays valid until it is
// removed. Pointer elements are not freed by the list.
template <class E, class ETraits = CElementTraits<E>>
class CQbxList {
    struct CNode {
        explicit CNode(typename ETraits::INARGTYPE element) : m_pNext(nullptr), m_pPrev(nullptr), m_element(element) {}
        CNode* m_pNext;
        CNode* m_pPrev;
        E m_element;
    };
    static_assert(alignof(CNode) <= alignof(CQbxPlex), "nodes follow the block's 8-byte link");

public:
    typedef typename ETraits::INARGTYPE INARGTYPE;

    explicit CQbxList(uint32_t nBlockSize = 10)
        : m_pHead(nullptr), m_pTail(nullptr), m_nElements(0), m_pBlocks(nullptr), m_pFree(nullptr),
          m_nBlockSize(nBlockSize ? nBlockSize : 10) {}
    ~CQbxList() { RemoveAll(); }
    CQbxList(const CQbxList&) = delete;
    CQbxList& operator=(const CQbxList&) = delete;

    size_t GetCount() const { return m_nElements; }
    bool IsEmpty() const { return m_nElements == 0; }
    bool HasBlocks() const { return m_pBlocks != nullptr; }

    // Appends element; throws 0x8007000E when no node can be allocated (the list is unchanged).
    POSITION AddTail(INARGTYPE element) {
        void* slot = GetFreeNode();
        void* nextFree = *static_cast<void**>(slot);
        CNode* node = new (slot) CNode(element);
        m_pFree = nextFree;
        node->m_pPrev = m_pTail;
        if (m_pTail)
            m_pTail->m_pNext = node;
        else
            m_pHead = node;
        m_pTail = node;
        m_nElements++;
        return Pos(node);
    }

    void RemoveAt(POSITION pos) {
        CNode* node = Node(pos);
        if (node->m_pPrev)
            node->m_pPrev->m_pNext = node->m_pNext;
        else
            m_pHead = node->m_pNext;
        if (node->m_pNext)
            node->m_pNext->m_pPrev = node->m_pPrev;
        else
            m_pTail = node->m_pPrev;
        ETraits::RelinquishElement(node->m_element);
        node->~CNode();
        CQbxPlex::PushSlot(node, m_pFree);
        if (--m_nElements == 0) RemoveAll();
    }

    void RemoveAll() {
        for (CNode* node = m_pHead; node;) {
            CNode* next = node->m_pNext;
            ETraits::RelinquishElement(node->m_element);
            node->~CNode();
            node = next;
        }
        m_pHead = m_pTail = nullptr;
        m_nElements = 0;
        m_pFree = nullptr;
        CQbxPlex::FreeChain(m_pBlocks);
    }

    POSITION GetHeadPosition() const { return Pos(m_pHead); }
    POSITION GetTailPosition() const { return Pos(m_pTail); }
    // The element at pos; pos moves to the next (or previous) node, null past the end.
    E& GetNext(POSITION& pos) const {
        CNode* node = Node(pos);
        pos = Pos(node->m_pNext);
        return node->m_element;
    }
    E& GetPrev(POSITION& pos) const {
        CNode* node = Node(pos);
        pos = Pos(node->m_pPrev);
        return node->m_element;
    }
    E& GetAt(POSITION pos) const { return Node(pos)->m_element; }

    // The first node after startAfter (from the head when null) holding element, or null.
    POSITION Find(INARGTYPE element, POSITION startAfter = nullptr) const {
        for (CNode* node = startAfter ? Node(startAfter)->m_pNext : m_pHead; node; node = node->m_pNext)
            if (ETraits::CompareElements(node->m_element, element)) return Pos(node);
        return nullptr;
    }

private:
    static POSITION Pos(CNode* node) { return reinterpret_cast<POSITION>(node); }
    static CNode* Node(POSITION pos) { return reinterpret_cast<CNode*>(pos); }

    void* GetFreeNode() {
        if (!m_pFree) {
            CQbxPlex* block = CQbxPlex::Create(m_pBlocks, m_nBlockSize, sizeof(CNode));
            if (!block) throw CQbxException(QBX_E_OUTOFMEMORY);
            CQbxPlex::PushSlots(block, m_nBlockSize, sizeof(CNode), m_pFree);
        }
        return m_pFree;
    }

    CNode* m_pHead;
    CNode* m_pTail;
    size_t m_nElements;
    CQbxPlex* m_pBlocks;
    void* m_pFree;
    uint32_t m_nBlockSize;
};

}  // namespace QBX
