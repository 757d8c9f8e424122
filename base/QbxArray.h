// A growable array of plain elements on the base library's heap.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

#include "QbxElementTraits.h"
#include "QbxException.h"
#include "QbxMemMgr.h"

namespace QBX {

// No lock: the owner serialises access. Elements are moved as bytes, so they must be trivially
// copyable. New elements (growth by SetCount, gaps left by InsertAt) are value-initialised.
template <class E, class ETraits = CElementTraits<E>>
class CQbxArray {
    static_assert(std::is_trivially_copyable<E>::value, "CQbxArray moves its elements as bytes");

public:
    typedef typename ETraits::INARGTYPE INARGTYPE;

    CQbxArray() : m_pData(nullptr), m_nSize(0), m_nMaxSize(0), m_nGrowBy(0) {}
    ~CQbxArray() { FreeData(); }
    CQbxArray(const CQbxArray&) = delete;
    CQbxArray& operator=(const CQbxArray&) = delete;

    size_t GetCount() const { return m_nSize; }
    bool IsEmpty() const { return m_nSize == 0; }
    size_t GetCapacity() const { return m_nMaxSize; }
    E* GetData() const { return m_pData; }
    E& operator[](size_t index) const { return m_pData[index]; }
    E& GetAt(size_t index) const { return m_pData[index]; }

    // Room for n elements. Without storage: max(grow-by, n). Otherwise capacity + step, at least
    // n, where step is grow-by, or when it is 0: 4 below 32 elements, size / 8 below 8192, else
    // 1024. False when the allocation fails (nothing changed).
    bool GrowBuffer(size_t n) {
        if (n <= m_nMaxSize) return true;
        size_t capacity;
        if (!m_pData) {
            size_t growBy = m_nGrowBy > 0 ? static_cast<size_t>(m_nGrowBy) : 0;
            capacity = growBy > n ? growBy : n;
        } else {
            size_t step = m_nGrowBy > 0 ? static_cast<size_t>(m_nGrowBy)
                                        : (m_nSize < 32 ? 4 : (m_nSize < 8192 ? m_nSize / 8 : 1024));
            capacity = m_nMaxSize + step;
            if (capacity < n) capacity = n;
        }
        if (capacity > SIZE_MAX / sizeof(E)) return false;
        E* data = static_cast<E*>(_qbxMemoryManager->Allocate(capacity * sizeof(E)));
        if (!data) return false;
        if (m_nSize) std::memcpy(static_cast<void*>(data), m_pData, m_nSize * sizeof(E));
        FreeData();
        m_pData = data;
        m_nMaxSize = capacity;
        return true;
    }

    // Sets the size to n (0 frees the storage); a growBy other than -1 is stored first. False when
    // the array cannot grow (nothing changed but grow-by).
    bool SetCount(size_t n, int growBy = -1) {
        if (growBy != -1) m_nGrowBy = growBy;
        if (n == 0) {
            FreeData();
            m_nSize = m_nMaxSize = 0;
            return true;
        }
        if (!GrowBuffer(n)) return false;
        ValueInit(m_nSize, n);
        m_nSize = n;
        return true;
    }

    void RemoveAll() { SetCount(0); }

    // Appends element and returns its index; throws 0x8007000E when the array cannot grow.
    size_t Add(INARGTYPE element) {
        size_t index = m_nSize;
        InsertAt(index, element, 1);
        return index;
    }

    // Stores count copies of element from index on, moving the elements from index up (index
    // below the size) or filling the gap (index beyond it). Throws 0x8007000E when the array cannot
    // grow; nothing is inserted then.
    void InsertAt(size_t index, INARGTYPE element, size_t count = 1) {
        if (count == 0) return;
        const E value = element;  // element may lie inside this array
        const size_t start = index < m_nSize ? m_nSize : index;
        if (count > SIZE_MAX - start) throw CQbxException(QBX_E_OUTOFMEMORY);
        const size_t newSize = start + count;
        if (!GrowBuffer(newSize)) throw CQbxException(QBX_E_OUTOFMEMORY);
        if (index < m_nSize)
            std::memmove(static_cast<void*>(m_pData + index + count), m_pData + index, (m_nSize - index) * sizeof(E));
        else
            ValueInit(m_nSize, index);
        for (size_t i = index; i < index + count; i++) m_pData[i] = value;
        m_nSize = newSize;
    }

    // Removes count elements from index; throws 0x80070057 when the range passes the size.
    void RemoveAt(size_t index, size_t count = 1) {
        if (index > m_nSize || count > m_nSize - index) throw CQbxException(QBX_E_INVALIDARG);
        if (count == 0) return;
        std::memmove(static_cast<void*>(m_pData + index), m_pData + index + count,
                     (m_nSize - index - count) * sizeof(E));
        m_nSize -= count;
    }

private:
    void ValueInit(size_t from, size_t to) {
        for (size_t i = from; i < to; i++) new (static_cast<void*>(m_pData + i)) E();
    }
    void FreeData() {
        if (m_pData) _qbxMemoryManager->Free(m_pData);
        m_pData = nullptr;
    }

    E* m_pData;
    size_t m_nSize;
    size_t m_nMaxSize;
    int m_nGrowBy;
};

}  // namespace QBX
