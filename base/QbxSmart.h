// Reference-counted objects whose counts change under the global lock, their holding pointer
// and the container traits for values held through it.
#pragma once
#include <cstdint>
#include <new>

#include "QbxElementTraits.h"
#include "QbxException.h"
#include "QbxSync.h"

namespace QBX {

class ISmartObject {
public:
    virtual ~ISmartObject() {}
    // Both return the new count.
    virtual int AddRef() = 0;
    virtual int Release() = 0;
};

// T derives ISmartObject; the count lies behind T's fields. Objects are made only through
// CreateInstance and end through the Release that takes the count to 0.
template <class T>
class CSmartObject : public T {
public:
    // A new object with count 1 in *object: 0, or 0x8007000E when it cannot be allocated.
    static uint32_t CreateInstance(T** object) {
        CSmartObject<T>* created = new (std::nothrow) CSmartObject<T>();
        if (!created) return QBX_E_OUTOFMEMORY;
        created->AddRef();
        *object = created;
        return 0;
    }

    int AddRef() override {
        QbxTheadSafe_Enter();
        int count = ++m_nRefCount;
        QbxTheadSafe_Leave();
        return count;
    }

    int Release() override {
        QbxTheadSafe_Enter();
        int count = --m_nRefCount;
        QbxTheadSafe_Leave();
        if (count == 0) delete this;
        return count;
    }

protected:
    CSmartObject() : m_nRefCount(0) {}
    ~CSmartObject() override {}

private:
    int32_t m_nRefCount;
};

// Holds one reference: copying takes a reference, ending or overwriting releases one.
template <class T>
class CSmartPtr {
public:
    CSmartPtr() : m_p(nullptr) {}
    CSmartPtr(T* object) : m_p(object) {
        if (m_p) m_p->AddRef();
    }
    CSmartPtr(const CSmartPtr& other) : CSmartPtr(other.m_p) {}
    ~CSmartPtr() { Release(); }

    CSmartPtr& operator=(T* object) {
        if (object) object->AddRef();
        T* old = m_p;
        m_p = object;
        if (old) old->Release();
        return *this;
    }
    CSmartPtr& operator=(const CSmartPtr& other) { return *this = other.m_p; }

    // Drops the reference held, if any.
    void Release() {
        T* old = m_p;
        m_p = nullptr;
        if (old) old->Release();
    }
    // Takes over a reference the caller owns (no AddRef), dropping the one held.
    void Attach(T* object) {
        T* old = m_p;
        m_p = object;
        if (old) old->Release();
    }
    // Hands the held reference to the caller.
    T* Detach() {
        T* p = m_p;
        m_p = nullptr;
        return p;
    }

    T* Get() const { return m_p; }
    T* operator->() const { return m_p; }
    T& operator*() const { return *m_p; }
    explicit operator bool() const { return m_p != nullptr; }
    bool operator==(const CSmartPtr& other) const { return m_p == other.m_p; }
    bool operator!=(const CSmartPtr& other) const { return m_p != other.m_p; }

private:
    T* m_p;
};

// Traits for CSmartPtr values: storing takes a reference on the new object and releases the old
// one, dropping releases; reading out hands the plain pointer without taking a reference.
template <class T>
struct CSmartPtrElementTraits;

template <class X>
struct CSmartPtrElementTraits<CSmartPtr<X>> {
    typedef const CSmartPtr<X>& INARGTYPE;
    typedef X*& OUTARGTYPE;

    static bool CompareElements(const CSmartPtr<X>& a, const CSmartPtr<X>& b) { return a == b; }
    static void CopyElement(CSmartPtr<X>& stored, const CSmartPtr<X>& value) { stored = value; }
    static void CopyOut(const CSmartPtr<X>& stored, OUTARGTYPE out) { out = stored.Get(); }
    static void RelinquishElement(CSmartPtr<X>& stored) { stored.Release(); }
};

// Containers of smart pointers use the smart traits by default.
template <class X>
struct CElementTraits<CSmartPtr<X>> : CSmartPtrElementTraits<CSmartPtr<X>> {};

}  // namespace QBX
