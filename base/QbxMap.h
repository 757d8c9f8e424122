// A chained hash map with prime bin counts, load-driven rehashing and nodes carved from blocks.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "QbxElementTraits.h"
#include "QbxException.h"
#include "QbxMemMgr.h"
#include "QbxPlex.h"
#include "QbxTrace.h"

namespace QBX {

// Bin counts of the map, ending with 0xFFFFFFFF.
extern const uint32_t s_anPrimes[61];

// The first table prime >= n; n itself (at most 0xFFFFFFFF) when n is above the last prime.
uint32_t QbxMapPickSize(size_t n);

// No lock: the owner serialises access. Positions stay valid until their node is removed.
template <class K, class V, class KTraits = CElementTraits<K>, class VTraits = CElementTraits<V>>
class CQbxMap {
public:
    typedef typename KTraits::INARGTYPE KINARGTYPE;
    typedef typename KTraits::OUTARGTYPE KOUTARGTYPE;
    typedef typename VTraits::INARGTYPE VINARGTYPE;
    typedef typename VTraits::OUTARGTYPE VOUTARGTYPE;

    class CPair {
    public:
        K m_key;
        V m_value;

    protected:
        CPair(KINARGTYPE key) : m_key(key), m_value() {}
    };

private:
    class CNode : public CPair {
    public:
        CNode(KINARGTYPE key, uint32_t hash) : CPair(key), m_pNext(nullptr), m_nHash(hash) {}
        CNode* m_pNext;
        uint32_t m_nHash;
    };
    static_assert(alignof(CNode) <= alignof(CQbxPlex), "nodes follow the block's 8-byte link");

public:
    explicit CQbxMap(uint32_t nBins = 17, float fOptimalLoad = 0.75f, float fLoThreshold = 0.25f,
                     float fHiThreshold = 2.25f, uint32_t nBlockSize = 10)
        : m_ppBins(nullptr),
          m_nElements(0),
          m_nBins(nBins ? nBins : 17),
          m_fOptimalLoad(fOptimalLoad),
          m_fLoThreshold(fLoThreshold),
          m_fHiThreshold(fHiThreshold),
          m_nHiRehashThreshold(0),
          m_nLoRehashThreshold(0),
          m_nLockCount(0),
          m_nBlockSize(nBlockSize ? nBlockSize : 10),
          m_pBlocks(nullptr),
          m_pFree(nullptr) {
        UpdateRehashThresholds();
    }
    ~CQbxMap() { RemoveAll(); }
    CQbxMap(const CQbxMap&) = delete;
    CQbxMap& operator=(const CQbxMap&) = delete;

    size_t GetCount() const { return m_nElements; }
    bool IsEmpty() const { return m_nElements == 0; }
    uint32_t GetHashTableSize() const { return m_nBins; }
    bool HasBins() const { return m_ppBins != nullptr; }
    size_t GetHighRehashThreshold() const { return m_nHiRehashThreshold; }
    size_t GetLowRehashThreshold() const { return m_nLoRehashThreshold; }

    static uint32_t PickSize(size_t n) { return QbxMapPickSize(n); }

    // Sets the bin count of an empty map, allocating a zeroed bins array now when bAllocNow.
    // False when that allocation fails, or when the map holds elements (nothing changed).
    bool InitHashTable(uint32_t nBins, bool bAllocNow = true) {
        if (m_nElements != 0 || nBins == 0) return false;
        FreeBins();
        if (bAllocNow) {
            m_ppBins = AllocBins(nBins);
            if (!m_ppBins) return false;
        }
        m_nBins = nBins;
        UpdateRehashThresholds();
        return true;
    }

    // Moves every node into nBins bins (0: the prime for the current load). Throws 0x8007000E
    // when the new bins array cannot be allocated (the map is unchanged).
    void Rehash(uint32_t nBins = 0) {
        if (nBins == 0) nBins = PickSize(LoadBins());
        if (nBins == m_nBins) return;
        QBX_TRACE(qbxTraceGeneral, 7, "CQbxMap::Rehash: %u bins\n", nBins);
        if (!m_ppBins) {
            InitHashTable(nBins, false);
            return;
        }
        CNode** ppBins = AllocBins(nBins);
        if (!ppBins) throw CQbxException(QBX_E_OUTOFMEMORY);
        for (uint32_t i = 0; i < m_nBins; i++) {
            CNode* node = m_ppBins[i];
            while (node) {
                CNode* next = node->m_pNext;
                uint32_t bin = node->m_nHash % nBins;
                node->m_pNext = ppBins[bin];
                ppBins[bin] = node;
                node = next;
            }
        }
        FreeBins();
        m_ppBins = ppBins;
        m_nBins = nBins;
        UpdateRehashThresholds();
    }

    // Stores value under key (replacing a present value); returns the position of its node.
    // Throws 0x8007000E when a node cannot be allocated.
    POSITION SetAt(KINARGTYPE key, VINARGTYPE value) {
        const uint32_t hash = KTraits::Hash(key);
        CNode* node = GetNode(key, hash);
        if (node) {
            VTraits::CopyElement(node->m_value, value);
            return Pos(node);
        }
        node = CreateNode(key, hash);
        try {
            VTraits::CopyElement(node->m_value, value);
        } catch (...) {
            RemoveAtPos(Pos(node));
            throw;
        }
        return Pos(node);
    }

    // Copies out the value of key; a smart-pointer map hands out the plain pointer, no reference.
    bool Lookup(KINARGTYPE key, VOUTARGTYPE value) const {
        const CNode* node = GetNode(key, KTraits::Hash(key));
        if (!node) return false;
        VTraits::CopyOut(node->m_value, value);
        return true;
    }

    bool RemoveKey(KINARGTYPE key) {
        if (!m_ppBins) return false;
        const uint32_t hash = KTraits::Hash(key);
        CNode** link = &m_ppBins[hash % m_nBins];
        for (CNode* node = *link; node; link = &node->m_pNext, node = *link) {
            if (node->m_nHash == hash && KTraits::CompareElements(node->m_key, key)) {
                *link = node->m_pNext;
                FreeNode(node);
                return true;
            }
        }
        return false;
    }

    void RemoveAtPos(POSITION pos) {
        CNode* node = Node(pos);
        CNode** link = &m_ppBins[node->m_nHash % m_nBins];
        while (*link != node) link = &(*link)->m_pNext;
        *link = node->m_pNext;
        FreeNode(node);
    }

    // Empties the map without rehashing; the bin count stays for the next insertion.
    void RemoveAll() {
        m_nLockCount++;
        if (m_ppBins) {
            for (uint32_t i = 0; i < m_nBins; i++) {
                CNode* node = m_ppBins[i];
                while (node) {
                    CNode* next = node->m_pNext;
                    FreeNode(node);
                    node = next;
                }
            }
        }
        FreeBins();
        m_nElements = 0;
        m_pFree = nullptr;
        CQbxPlex::FreeChain(m_pBlocks);
        m_nLockCount--;
    }

    // Walk: bins in index order, each chain from its head.
    POSITION GetStartPosition() const {
        if (!m_ppBins || m_nElements == 0) return nullptr;
        return Pos(FirstFrom(0));
    }
    // The pair at pos; pos moves to the next one (null after the last).
    CPair* GetNext(POSITION& pos) const {
        CNode* node = Node(pos);
        pos = Pos(node->m_pNext ? node->m_pNext : FirstFrom(node->m_nHash % m_nBins + 1));
        return node;
    }
    void GetNextAssoc(POSITION& pos, KOUTARGTYPE key, VOUTARGTYPE value) const {
        CPair* pair = GetNext(pos);
        KTraits::CopyOut(pair->m_key, key);
        VTraits::CopyOut(pair->m_value, value);
    }
    const K& GetKeyAt(POSITION pos) const { return Node(pos)->m_key; }
    V& GetValueAt(POSITION pos) const { return Node(pos)->m_value; }

private:
    static POSITION Pos(const CNode* node) { return reinterpret_cast<POSITION>(const_cast<CNode*>(node)); }
    static CNode* Node(POSITION pos) { return reinterpret_cast<CNode*>(pos); }

    // count / optimal load in single precision, limited to 0xFFFFFFFF.
    size_t LoadBins() const {
        float bins = static_cast<float>(m_nElements) / m_fOptimalLoad;
        return bins >= 4294967295.0f ? size_t(0xFFFFFFFFu) : static_cast<size_t>(bins);
    }

    void UpdateRehashThresholds() {
        m_nHiRehashThreshold = static_cast<size_t>(m_fHiThreshold * static_cast<float>(m_nBins));
        m_nLoRehashThreshold = static_cast<size_t>(m_fLoThreshold * static_cast<float>(m_nBins));
        if (m_nLoRehashThreshold < 17) m_nLoRehashThreshold = 0;
    }

    static CNode** AllocBins(uint32_t nBins) {
        const size_t bytes = static_cast<size_t>(nBins) * sizeof(CNode*);
        CNode** bins = static_cast<CNode**>(_qbxMemoryManager->Allocate(bytes));
        if (bins) std::memset(bins, 0, bytes);
        return bins;
    }
    void FreeBins() {
        if (m_ppBins) _qbxMemoryManager->Free(m_ppBins);
        m_ppBins = nullptr;
    }

    CNode* FirstFrom(uint32_t bin) const {
        for (; bin < m_nBins; bin++)
            if (m_ppBins[bin]) return m_ppBins[bin];
        return nullptr;
    }

    CNode* GetNode(KINARGTYPE key, uint32_t hash) const {
        if (!m_ppBins) return nullptr;
        for (CNode* node = m_ppBins[hash % m_nBins]; node; node = node->m_pNext)
            if (node->m_nHash == hash && KTraits::CompareElements(node->m_key, key)) return node;
        return nullptr;
    }

    CNode* CreateNode(KINARGTYPE key, uint32_t hash) {
        if (!m_ppBins && !InitHashTable(m_nBins, true)) throw CQbxException(QBX_E_OUTOFMEMORY);
        return NewNode(key, hash % m_nBins, hash);
    }

    CNode* NewNode(KINARGTYPE key, uint32_t bin, uint32_t hash) {
        if (!m_pFree) {
            CQbxPlex* block = CQbxPlex::Create(m_pBlocks, m_nBlockSize, sizeof(CNode));
            if (!block) throw CQbxException(QBX_E_OUTOFMEMORY);
            CQbxPlex::PushSlots(block, m_nBlockSize, sizeof(CNode), m_pFree);
        }
        void* slot = m_pFree;
        void* nextFree = *static_cast<void**>(slot);
        CNode* node = new (slot) CNode(key, hash);  // a throwing key copy leaves the free list whole
        m_pFree = nextFree;
        node->m_pNext = m_ppBins[bin];
        m_ppBins[bin] = node;
        m_nElements++;
        if (m_nElements > m_nHiRehashThreshold && m_nLockCount == 0) AutoRehash();
        return node;
    }

    void FreeNode(CNode* node) {
        VTraits::RelinquishElement(node->m_value);
        node->~CNode();
        CQbxPlex::PushSlot(node, m_pFree);
        m_nElements--;
        if (m_nElements < m_nLoRehashThreshold && m_nLockCount == 0) AutoRehash();
        if (m_nElements == 0) {
            m_pFree = nullptr;
            CQbxPlex::FreeChain(m_pBlocks);
        }
    }

    // A load-driven rehash that cannot get memory keeps the present bins: the map stays correct.
    void AutoRehash() {
        try {
            Rehash(PickSize(LoadBins()));
        } catch (const CQbxException&) {
        }
    }

    CNode** m_ppBins;
    size_t m_nElements;
    uint32_t m_nBins;
    float m_fOptimalLoad;
    float m_fLoThreshold;
    float m_fHiThreshold;
    size_t m_nHiRehashThreshold;
    size_t m_nLoRehashThreshold;
    uint32_t m_nLockCount;
    uint32_t m_nBlockSize;
    CQbxPlex* m_pBlocks;
    void* m_pFree;
};

}  // namespace QBX
