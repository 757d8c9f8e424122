// Ulvex::CP11ObjectNode: one PKCS#11-style object of a slot, its attributes in one value buffer.
#pragma once
#include <cstdint>
#include <memory>

#include "P11Defs.h"
#include "QbxBuffer.h"
#include "QbxMap.h"
#include "QbxSmart.h"

namespace Ulvex {

class IP11TokenAccess;

// Throws a CHVRException with source "UlvexToken/P11Object".
[[noreturn]] void ThrowP11(uint32_t code, const char* message, const char* function, int line);
#define P11_THROW(code, message) ::Ulvex::ThrowP11((code), (message), __func__, __LINE__)

// A node is used by one thread at a time; only its reference count is locked. Value pointers
// handed out by the node stay valid until the next change of the node.
class CP11ObjectNode : public QBX::ISmartObject {
public:
    // A new node with one reference, owned by the returned pointer.
    static QBX::CSmartPtr<CP11ObjectNode> Create();

    ~CP11ObjectNode() override;

    void CreateFromTLV(uint64_t slot, uint64_t tokenIndex, const unsigned char* record, uint64_t length);
    void CreateFromAttr(uint64_t slot, uint64_t owner, const CK_ATTRIBUTE* templ, uint64_t count);

    // Absent attributes are added; present ones replaced only with replace.
    void SetAttribute(const CK_ATTRIBUTE* templ, uint64_t count, uint8_t replace);
    // existing: the node's current entry of the type, or null.
    void SetSingleAttribute(const CK_ATTRIBUTE* existing, const CK_ATTRIBUTE* value);
    // 0 when every entry was found and fitted; absent entries get length kAttrAbsent and the
    // result 0xE0110059; a value larger than the caller's length is not copied (0xE0110055).
    uint32_t GetAttribute(CK_ATTRIBUTE* templ, uint64_t count) const;
    void RemoveAttribute(const CK_ATTRIBUTE* templ, uint64_t count);

    void SetDefalutAttribute();
    void SetDefalutCertAttribute();

    // The stored record of the node.
    QBX::CBufferT<unsigned char> GetBytesFilter() const;

    unsigned long GetClass() const;
    uint8_t GetValue_Byte(unsigned long type, uint8_t def) const;
    unsigned long GetValue_ULong(unsigned long type, uint8_t def) const;
    // The value length; out null asks for the length only. Absent: throws with mustExist, else -1.
    int64_t GetValue(unsigned long type, unsigned char* out, uint64_t outLength, uint8_t mustExist) const;
    bool GetValue(unsigned long type, QBX::CBufferT<unsigned char>& out) const;
    QBX::CBufferT<unsigned char> GetValue(unsigned long type, uint8_t mustExist) const;
    void SetValue(unsigned long type, const void* value, uint64_t length, uint8_t replace);
    void SetValue(unsigned long type, const QBX::CBufferT<unsigned char>& value, uint8_t replace);

    // The node's entry of type (its value pointer points into the node); false when absent.
    bool Lookup(unsigned long type, CK_ATTRIBUTE* out) const { return m_attrs.Lookup(type, *out); }
    bool Find(const CK_ATTRIBUTE* templ, uint64_t count) const;
    uint8_t IsToken() const { return GetValue_Byte(CKA_TOKEN, 0); }
    uint8_t IsPrivate() const { return GetValue_Byte(CKA_PRIVATE, 0); }
    uint64_t GetSize() const;
    size_t GetCount() const { return m_attrs.GetCount(); }

    // Stores the node on the key through access; throws when it is stored already or the key fails.
    void WriteToToken(IP11TokenAccess& access);
    void DeleteFromToken(IP11TokenAccess& access);
    // Dumps every attribute at level 5; secret values show type and length only.
    void DebugTemplate() const;

    uint64_t m_slotID = 0;
    uint64_t m_tokenIndex = 0;
    uint64_t m_owner = 0;
    uint32_t m_loadedTypes = 0;

    // Calls fn(const CK_ATTRIBUTE&) for every attribute in map order.
    template <class F>
    void ForEach(F fn) const {
        for (auto pos = m_attrs.GetStartPosition(); pos;) fn(m_attrs.GetNext(pos)->m_value);
    }

protected:
    CP11ObjectNode();

private:
    void Reserve(uint64_t bytes);

    QBX::CQbxMap<unsigned long, CK_ATTRIBUTE> m_attrs;
    std::unique_ptr<unsigned char[]> m_values;
    uint64_t m_capacity = 0;
    uint64_t m_used = 0;
};

// The default template of a class (0 to 4); null for any other class.
const CK_ATTRIBUTE* GetDefaultTemplate(unsigned long objectClass, uint64_t* count);
// An attribute whose value is a secret (never dumped).
bool IsSecretAttribute(unsigned long objectClass, unsigned long type);

}  // namespace Ulvex
