// The client's attribute templates and object searches over one session (internal to CP11Inter).
#pragma once
#include <cstring>

#include "P11Inter.h"
#include "token/P11Defs.h"

constexpr CK_BBOOL CK_TRUE = 1, CK_FALSE = 0;

// A template with room for its own small values, so that entries never point at temporaries.
class P11Template {
public:
    P11Template& add(CK_ATTRIBUTE_TYPE type, const void* value, CK_ULONG length) {
        m_attrs[m_count++] = {type, const_cast<void*>(value), length};
        return *this;
    }
    P11Template& ulong(CK_ATTRIBUTE_TYPE type, CK_ULONG value) {
        CK_ULONG* slot = &m_ulongs[m_ulongCount++];
        *slot = value;
        return add(type, slot, sizeof *slot);
    }
    P11Template& byte(CK_ATTRIBUTE_TYPE type, CK_BYTE value) {
        CK_BYTE* slot = &m_bytes[m_byteCount++];
        *slot = value;
        return add(type, slot, 1);
    }
    P11Template& data(CK_ATTRIBUTE_TYPE type, const tag_H_DATA& d) { return add(type, d.data, d.length); }
    P11Template& text(CK_ATTRIBUTE_TYPE type, const char* s, CK_ULONG length) { return add(type, s, length); }
    // Class, key usage and container name: the usual search of a container's object.
    P11Template& object(CK_ULONG cls, uint8_t spec, const tag_H_DATA& name) {
        return ulong(Ulvex::CKA_CLASS, cls).byte(Ulvex::CKA_VENDOR_KEY_USAGE, spec).data(Ulvex::CKA_VENDOR_CONTAINER_NAME, name);
    }
    CK_ATTRIBUTE* get() { return m_attrs; }
    CK_ULONG count() const { return m_count; }

private:
    CK_ATTRIBUTE m_attrs[24] = {};
    CK_ULONG m_count = 0;
    CK_ULONG m_ulongs[8] = {};
    CK_ULONG m_ulongCount = 0;
    CK_BYTE m_bytes[8] = {};
    CK_ULONG m_byteCount = 0;
};

// Searches and attribute reads on a CP11Inter's session.
struct P11Finder {
    CP11Inter& p;
    CK_FUNCTION_LIST_EX* f() const { return p.m_list; }
    CK_SESSION_HANDLE s() const { return p.m_session; }

    // At most max handles; C_FindObjectsFinal is always called after C_FindObjects.
    CK_RV find(P11Template& t, CK_OBJECT_HANDLE* handles, CK_ULONG max, CK_ULONG* found) {
        *found = 0;
        CK_RV rv = f()->C_FindObjectsInit(s(), t.get(), t.count());
        if (rv) return rv;
        rv = f()->C_FindObjects(s(), handles, max, found);
        f()->C_FindObjectsFinal(s());
        return rv;
    }
    // Exactly one object among at most two, else CKR_DATA_INVALID.
    CK_RV one(P11Template& t, CK_OBJECT_HANDLE* handle) {
        CK_OBJECT_HANDLE h[2];
        CK_ULONG n = 0;
        CK_RV rv = find(t, h, 2, &n);
        if (rv) return rv;
        if (n != 1) return CKR_DATA_INVALID;
        *handle = h[0];
        return CKR_OK;
    }
    // The one object of a container's class and key usage.
    CK_RV one(CK_ULONG cls, uint8_t spec, const tag_H_DATA& name, CK_OBJECT_HANDLE* handle) {
        P11Template t;
        t.object(cls, spec, name);
        return one(t, handle);
    }
    // Reads one attribute into value (capacity in length, bytes read out). The buffer is zeroed
    // first, so that a value narrower than the variable leaves no stale bytes.
    CK_RV read(CK_OBJECT_HANDLE h, CK_ATTRIBUTE_TYPE type, void* value, CK_ULONG* length) {
        if (value) std::memset(value, 0, *length);
        CK_ATTRIBUTE a = {type, value, *length};
        CK_RV rv = f()->C_GetAttributeValue(s(), h, &a, 1);
        if (rv == CKR_OK && value && a.ulValueLen > *length) return CKR_BUFFER_TOO_SMALL;
        if (rv == CKR_OK) *length = a.ulValueLen;
        return rv;
    }
    // Into an output; out.data null asks for the length only.
    CK_RV read(CK_OBJECT_HANDLE h, CK_ATTRIBUTE_TYPE type, tag_H_DATA& out) {
        CK_ULONG length = out.data ? out.length : 0;
        CK_RV rv = read(h, type, out.data, &length);
        if (rv == CKR_OK) out.length = length;
        return rv;
    }
};

// Appends records to a list output without passing its capacity: when they do not fit, the list
// reports CKR_BUFFER_TOO_SMALL and the length needed; with a null buffer only the length counts.
class P11RecordList {
public:
    explicit P11RecordList(tag_H_DATA& out) : m_out(out) {}
    void byte(uint8_t b) { put(&b, 1); }
    void be16(size_t v) {
        const uint8_t b[2] = {uint8_t(v >> 8), uint8_t(v)};
        put(b, 2);
    }
    void put(const void* data, size_t length) {
        if (m_out.data && !m_overflow && m_length + length <= m_out.length)
            std::memcpy(m_out.data + m_length, data, length);
        else
            m_overflow = true;
        m_length += length;
    }
    // The list's length into the output; CKR_BUFFER_TOO_SMALL when it did not fit.
    CK_RV finish() {
        const bool fits = !m_out.data || !m_overflow;
        m_out.length = m_length;
        return fits ? CKR_OK : CKR_BUFFER_TOO_SMALL;
    }

private:
    tag_H_DATA& m_out;
    uint64_t m_length = 0;
    bool m_overflow = false;
};
