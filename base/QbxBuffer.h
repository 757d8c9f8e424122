// Copy-on-write buffers of the base library and the buffer managers they are allocated from.
#pragma once
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "QbxApi.h"
#include "QbxException.h"
#include "QbxMemMgr.h"

namespace QBX {

class IQbxBufferMgr;

// The largest element count a buffer can hold: its capacity (count | 7) must stay an int.
constexpr int QBX_MAX_BUFFER_LENGTH = INT_MAX - 8;

// Flag of GetBuffer and ReleaseBufferSetLength: zero the elements that become part of the buffer.
constexpr unsigned QBX_BUFFER_ZERO = 0x40;

// The header in front of every buffer's elements. The element at index nDataLength is always a
// zero element, and one element more than nAllocLength always exists behind the elements.
// nRefs: 1 = owned by one buffer object, more = shared, negative = locked. The count is changed
// atomically, since a manager's nil buffer is shared by every thread; a buffer and the headers
// it shares still belong to one thread at a time.
struct CBufferData {
    IQbxBufferMgr* pBufferMgr;  // the manager that allocated this header and frees it
    int nDataLength;
    int nAllocLength;
    long long nRefs;

    void* data() { return this + 1; }
    long long RefCount() const { return __atomic_load_n(&nRefs, __ATOMIC_RELAXED); }
    bool IsShared() const { return RefCount() > 1; }
    bool IsLocked() const { return RefCount() < 0; }
    void AddRef() { __atomic_add_fetch(&nRefs, 1, __ATOMIC_RELAXED); }
    // Drops one reference; the last one hands the header to its manager's Free.
    inline void Release();
};
static_assert(sizeof(CBufferData) == 24, "header layout");

class QBX_API IQbxBufferMgr {
public:
    virtual ~IQbxBufferMgr() {}
    // A header for count elements of elementSize bytes (capacity count | 7), or null.
    virtual CBufferData* Allocate(int count, int elementSize) = 0;
    virtual void Free(CBufferData* data) = 0;
    // Resizes a private header, keeping its length and count; null leaves it as it was.
    virtual CBufferData* Reallocate(CBufferData* data, int count, int elementSize) = 0;
    // The shared empty buffer, with one more reference taken.
    virtual CBufferData* GetNilBuffer() = 0;
    // The manager a private copy of one of this manager's buffers is allocated from.
    virtual IQbxBufferMgr* Clone() = 0;
};

inline void CBufferData::Release() {
    if (__atomic_fetch_sub(&nRefs, 1, __ATOMIC_ACQ_REL) <= 1) pBufferMgr->Free(this);
}

// Buffer manager over a heap. Its nil buffer lies inside the manager object and needs no
// constructor code; its count starts at 2 and the manager never frees it.
class QBX_API CQbxBufferMgr : public IQbxBufferMgr {
public:
    // The zero element of the nil buffer covers element types of up to this size.
    static constexpr size_t kNilElementSize = 16;

    explicit constexpr CQbxBufferMgr(IQbxMemMgr* heap)
        : m_pMemMgr(heap), m_nil{this, 0, 0, 2}, m_nilElement{} {}
    ~CQbxBufferMgr() override {}

    CBufferData* Allocate(int count, int elementSize) override;
    void Free(CBufferData* data) override;
    CBufferData* Reallocate(CBufferData* data, int count, int elementSize) override;
    CBufferData* GetNilBuffer() override;
    IQbxBufferMgr* Clone() override { return this; }

    IQbxMemMgr* GetHeap() const { return m_pMemMgr; }
    const CBufferData* NilHeader() const { return &m_nil; }

private:
    IQbxMemMgr* m_pMemMgr;
    CBufferData m_nil;
    [[maybe_unused]] alignas(8) unsigned char m_nilElement[kNilElementSize];
};

// Process-wide buffer manager (its heap is g_heapmgr) and the pointer through which everything
// that is not given a manager allocates. Constant-initialised and never destroyed.
extern QBX_API CQbxBufferMgr g_bufmgr;
extern QBX_API IQbxBufferMgr* _qbxBufferManager;

// Exported hooks that do nothing.
QBX_API void DoInitialization();
QBX_API void DoCleanup();

// A copy-on-write buffer of T: one pointer to the first element, the header in front of it.
// Copies share the header; every write first makes the buffer private (PrepareWrite2).
template <class T>
class CSimpleBufferT {
    static_assert(std::is_trivially_copyable<T>::value, "buffer elements are copied as bytes");
    static_assert(sizeof(T) <= CQbxBufferMgr::kNilElementSize, "the nil buffer's zero element");

public:
    CSimpleBufferT() : m_pData(Elements(_qbxBufferManager->GetNilBuffer())) {}
    // Empty, on the given manager's nil buffer.
    explicit CSimpleBufferT(IQbxBufferMgr* mgr) : m_pData(Elements(mgr->GetNilBuffer())) {}
    // n elements copied from source into a new header of mgr.
    CSimpleBufferT(const T* source, int n, IQbxBufferMgr* mgr) {
        if (n < 0 || (!source && n != 0)) throw CQbxException(QBX_E_INVALIDARG);
        CBufferData* h = mgr->Allocate(n, sizeof(T));
        if (!h) throw CQbxException(QBX_E_OUTOFMEMORY);
        m_pData = Elements(h);
        if (n) std::memcpy(m_pData, source, size_t(n) * sizeof(T));
        h->nDataLength = n;
        m_pData[n] = T();
    }
    CSimpleBufferT(const CSimpleBufferT& other) : m_pData(Elements(CloneData(other.GetData()))) {}
    ~CSimpleBufferT() { GetData()->Release(); }

    CSimpleBufferT& operator=(const CSimpleBufferT& other) {
        if (m_pData == other.m_pData) return *this;
        CBufferData* mine = GetData();
        CBufferData* theirs = other.GetData();
        if (!mine->IsLocked() && mine->pBufferMgr == theirs->pBufferMgr) {
            CBufferData* h = CloneData(theirs);
            mine->Release();
            m_pData = Elements(h);
        } else {
            SetCBuffer(other.m_pData, theirs->nDataLength);
        }
        return *this;
    }

    CBufferData* GetData() const { return reinterpret_cast<CBufferData*>(m_pData) - 1; }
    IQbxBufferMgr* GetManager() const { return GetData()->pBufferMgr; }
    int GetLength() const { return GetData()->nDataLength; }
    int GetAllocLength() const { return GetData()->nAllocLength; }
    bool IsEmpty() const { return GetLength() == 0; }
    const T* GetElements() const { return m_pData; }
    operator const T*() const { return m_pData; }

    // 0 <= n <= capacity, else 0x80070057.
    void SetLength(int n) { ReleaseBufferSetLength(n, 0); }

    void Reallocate(int n) {
        CBufferData* h = GetManager()->Reallocate(GetData(), n, sizeof(T));
        if (!h) throw CQbxException(QBX_E_OUTOFMEMORY);
        m_pData = Elements(h);
    }

    // Private copy with room for n (at least the length) elements, from the Clone() of the
    // header's manager.
    void Fork(int n) {
        CBufferData* old = GetData();
        const int len = old->nDataLength;
        if (n < len) n = len;
        CBufferData* h = old->pBufferMgr->Clone()->Allocate(n, sizeof(T));
        if (!h) throw CQbxException(QBX_E_OUTOFMEMORY);
        std::memcpy(h->data(), old->data(), (size_t(len) + 1) * sizeof(T));
        h->nDataLength = len;
        old->Release();
        m_pData = Elements(h);
    }

    // Makes the buffer private with room for max(n, length) elements; a private buffer grows by
    // doubling up to 1024 elements and by 1024 beyond.
    void PrepareWrite2(int n) {
        CBufferData* h = GetData();
        const int m = n > h->nDataLength ? n : h->nDataLength;
        if (h->IsShared()) {
            Fork(m);
        } else if (h->nAllocLength < m) {
            const long long cap = h->nAllocLength;
            long long g = cap <= 1024 ? 2 * cap : cap + 1024;
            if (g > QBX_MAX_BUFFER_LENGTH) g = QBX_MAX_BUFFER_LENGTH;
            Reallocate(m > g ? m : int(g));
        }
    }

    // Private storage of at least n elements for direct writing; QBX_BUFFER_ZERO zeroes the
    // elements from the length up to the capacity.
    T* GetBuffer(int n, unsigned flags = 0) {
        CBufferData* h = GetData();
        if (h->nAllocLength < n || h->IsShared()) PrepareWrite2(n);
        h = GetData();
        if (flags & QBX_BUFFER_ZERO)
            std::memset(static_cast<void*>(m_pData + h->nDataLength), 0,
                        (size_t(h->nAllocLength - h->nDataLength) + 1) * sizeof(T));
        return m_pData;
    }

    // Sets the length after direct writing (0 <= n <= capacity, else 0x80070057);
    // QBX_BUFFER_ZERO zeroes the elements between the previous length and n.
    void ReleaseBufferSetLength(int n, unsigned flags) {
        CBufferData* h = GetData();
        if (n < 0 || n > h->nAllocLength) throw CQbxException(QBX_E_INVALIDARG);
        const int old = h->nDataLength;
        if (h->IsShared()) {
            if (n == old) return;  // nothing changes; other holders keep their text
            PrepareWrite2(n);
            h = GetData();
        }
        if ((flags & QBX_BUFFER_ZERO) && old < n)
            std::memset(static_cast<void*>(m_pData + old), 0, size_t(n - old) * sizeof(T));
        h->nDataLength = n;
        m_pData[n] = T();
    }

    T* GetBufferSetLength(int n, unsigned flags = 0) {
        GetBuffer(n, flags);
        SetLength(n);
        return m_pData;
    }

    // Replaces the contents with n elements of source (which may lie inside this buffer).
    void SetCBuffer(const T* source, int n) {
        if (n == 0) {
            Empty();
            return;
        }
        if (!source || n < 0) throw CQbxException(QBX_E_INVALIDARG);
        const long long off = OffsetInside(source, n);
        CBufferData* h = GetData();
        if (h->nAllocLength < n || h->IsShared()) {
            PrepareWrite2(n);
            if (off >= 0) source = m_pData + off;
        }
        std::memmove(static_cast<void*>(m_pData), source, size_t(n) * sizeof(T));
        ReleaseBufferSetLength(n, 0);
    }

    void Empty() {
        CBufferData* h = GetData();
        if (h->nDataLength == 0) return;
        if (h->IsLocked()) {
            h->nDataLength = 0;
            m_pData[0] = T();
            return;
        }
        IQbxBufferMgr* mgr = h->pBufferMgr;  // read before the header may be freed
        h->Release();
        m_pData = Elements(mgr->GetNilBuffer());
    }

    // Appends n elements of source (which may lie inside this buffer).
    void Append(const T* source, int n) {
        if (n < 0 || (!source && n != 0)) throw CQbxException(QBX_E_INVALIDARG);
        if (n == 0) return;
        const long long off = OffsetInside(source, n);
        const int len = Grow(n);
        if (off >= 0) source = m_pData + off;
        std::memmove(static_cast<void*>(m_pData + len), source, size_t(n) * sizeof(T));
        SetLength(len + n);
    }

    // Appends n elements of another type, each converted to T.
    template <class U>
    void AppendT(const U* source, int n) {
        if (n < 0 || (!source && n != 0)) throw CQbxException(QBX_E_INVALIDARG);
        if (n == 0) return;
        const int len = Grow(n);
        for (int i = 0; i < n; i++) m_pData[len + i] = T(source[i]);
        SetLength(len + n);
    }

    // Sets the length to n (0 <= n, else 0x80070057), growing when needed; elements added by
    // growing are zeroed.
    void Truncate(int n) {
        if (n < 0) throw CQbxException(QBX_E_INVALIDARG);
        CBufferData* h = GetData();
        if (h->nAllocLength < n || h->IsShared()) PrepareWrite2(n);
        ReleaseBufferSetLength(n, QBX_BUFFER_ZERO);
    }

    // The header a copy of h uses: h itself with one more reference, or a private copy when h
    // is locked or its manager's Clone() is another manager.
    static CBufferData* CloneData(CBufferData* h) {
        IQbxBufferMgr* c = h->pBufferMgr->Clone();
        if (h->IsLocked() || c != h->pBufferMgr) {
            CBufferData* n = c->Allocate(h->nDataLength, sizeof(T));
            if (!n) throw CQbxException(QBX_E_OUTOFMEMORY);
            n->nDataLength = h->nDataLength;
            std::memcpy(n->data(), h->data(), (size_t(h->nDataLength) + 1) * sizeof(T));
            return n;
        }
        h->AddRef();
        return h;
    }

protected:
    static T* Elements(CBufferData* h) { return static_cast<T*>(h->data()); }

    // Makes room for n more elements; returns the length before.
    int Grow(int n) {
        CBufferData* h = GetData();
        const int len = h->nDataLength;
        const long long need = static_cast<long long>(len) + n;
        if (need > QBX_MAX_BUFFER_LENGTH) throw CQbxException(QBX_E_OUTOFMEMORY);
        if (h->nAllocLength < need || h->IsShared()) PrepareWrite2(int(need));
        return len;
    }

    // The index of source when [source, source + n) lies inside the current elements; -1 when
    // it lies outside the storage; 0x80070057 when it starts inside but runs past the elements.
    long long OffsetInside(const T* source, int n) const {
        const uintptr_t s = reinterpret_cast<uintptr_t>(source);
        const uintptr_t b = reinterpret_cast<uintptr_t>(m_pData);
        const uintptr_t e = reinterpret_cast<uintptr_t>(m_pData + GetAllocLength() + 1);
        if (s < b || s >= e) return -1;
        const long long off = static_cast<long long>((s - b) / sizeof(T));
        if (off + n > GetLength()) throw CQbxException(QBX_E_INVALIDARG);
        return off;
    }

    T* m_pData;
};

// The buffer type named in interfaces (byte buffers are passed as CBufferT<unsigned char>&).
template <class T>
class CBufferT : public CSimpleBufferT<T> {
public:
    using CSimpleBufferT<T>::CSimpleBufferT;
    CBufferT() = default;
    using CSimpleBufferT<T>::Append;

    // Appends count copies of value; count <= 0 does nothing.
    void Append(const T& value, int count) {
        if (count <= 0) return;
        const T v = value;  // value may be an element of this buffer
        const int len = this->Grow(count);
        for (int i = 0; i < count; i++) this->m_pData[len + i] = v;
        this->SetLength(len + count);
    }
};

}  // namespace QBX
