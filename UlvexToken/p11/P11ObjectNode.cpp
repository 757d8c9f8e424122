/*
 * Keeps one object's attributes in a map whose entries point into a single byte buffer owned by
 * the node, and converts between that form, caller templates and the record stored on the key. A
 * node is filled from a record or from a template; both routes then complete it from the defaults
 * of its class, so the class must be set by then. New values pass through SetSingleAttribute,
 * which may move the buffer and so end earlier value pointers. On the way back to the key, values
 * that a load can rebuild are left out.
 */
#include "P11ObjectNode.h"

#include <openssl/crypto.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "Alg/AlgCert.h"
#include "HVRException.h"
#include "P11Record.h"
#include "P11TokenAccess.h"
#include "QbxTrace.h"
#include "TokenTrace.h"

namespace Ulvex {

void ThrowP11(uint32_t code, const char* message, const char* function, int line) {
    throw CHVRException(code, message, "UlvexToken/P11Object", function, uint32_t(line));
}

CP11ObjectNode::CP11ObjectNode() : m_attrs(17) {}

CP11ObjectNode::~CP11ObjectNode() {
    // The entries point into m_values, so they go first. The wipe covers the whole capacity
    // because replaced and removed values leave their old bytes behind.
    m_attrs.RemoveAll();
    if (m_values) OPENSSL_cleanse(m_values.get(), m_capacity);
}

QBX::CSmartPtr<CP11ObjectNode> CP11ObjectNode::Create() {
    CP11ObjectNode* node = nullptr;
    if (QBX::CSmartObject<CP11ObjectNode>::CreateInstance(&node) != 0) P11_THROW(0xE0110058, "Host Memory!");
    QBX::CSmartPtr<CP11ObjectNode> ptr;
    ptr.Attach(node);
    return ptr;
}

// Moves every value into a buffer of at least bytes, back to back, and re-points the map.
void CP11ObjectNode::Reserve(uint64_t bytes) {
    // bytes must cover the sum of the live lengths. Callers pass m_used plus extra room, which is
    // enough because m_used also counts the bytes of replaced and removed values.
    std::unique_ptr<unsigned char[]> fresh(new unsigned char[bytes]);
    uint64_t used = 0;
    for (auto pos = m_attrs.GetStartPosition(); pos;) {
        CK_ATTRIBUTE& a = m_attrs.GetNext(pos)->m_value;
        if (a.ulValueLen && a.pValue) {
            std::memcpy(fresh.get() + used, a.pValue, a.ulValueLen);
            a.pValue = fresh.get() + used;
            used += a.ulValueLen;
        } else {
            a.pValue = nullptr;
        }
    }
    if (m_values) OPENSSL_cleanse(m_values.get(), m_capacity);
    m_values = std::move(fresh);
    m_capacity = bytes;
    // Falls to the live total, so gaps become free space again: live values of 8 and 20 bytes with
    // m_used at 60 leave it at 28.
    m_used = used;
}

void CP11ObjectNode::SetSingleAttribute(const CK_ATTRIBUTE* existing, const CK_ATTRIBUTE* value) {
    const uint64_t length = value->pValue ? value->ulValueLen : 0;
    // The new value may lie inside this node's buffer, which may move below.
    std::vector<unsigned char> copy(static_cast<const unsigned char*>(value->pValue),
                                    static_cast<const unsigned char*>(value->pValue) + length);
    CK_ATTRIBUTE entry{value->type, nullptr, length};
    // A value no longer than the old one reuses its place, and the entry then remembers only the
    // shorter length. After 20 bytes are replaced by 8, a following 12-byte value is therefore
    // appended.
    if (existing && existing->pValue && existing->ulValueLen >= length) {
        entry.pValue = existing->pValue;
        if (length) std::memcpy(entry.pValue, copy.data(), length);
        if (!length) entry.pValue = nullptr;
    } else if (length) {
        // Only the tail counts as free. With capacity 100, 90 used and 20 needed, the buffer is
        // rebuilt with 90 + 20 + 1024 = 1134 bytes. The rebuild may lower m_used, so the new
        // address is taken after it.
        if (m_capacity - m_used < length) {
            m_attrs.RemoveKey(value->type);  // its old bytes are not kept
            Reserve(m_used + length + 1024);
        }
        entry.pValue = m_values.get() + m_used;
        std::memcpy(entry.pValue, copy.data(), length);
        m_used += length;
    }
    m_attrs.SetAt(value->type, entry);
    OPENSSL_cleanse(copy.data(), copy.size());
}

void CP11ObjectNode::SetAttribute(const CK_ATTRIBUTE* templ, uint64_t count, uint8_t replace) {
    if (!templ && count) P11_THROW(0xE0110001, "Invalid Param!");
    for (uint64_t i = 0; i < count; i++) {
        CK_ATTRIBUTE existing;
        // Looked up afresh for each entry, since the one before may have moved the buffer. If a
        // type is repeated in templ, the last wins with replace, the first without.
        const bool present = Lookup(templ[i].type, &existing);
        if (present && !replace) continue;
        SetSingleAttribute(present ? &existing : nullptr, &templ[i]);
    }
}

uint32_t CP11ObjectNode::GetAttribute(CK_ATTRIBUTE* templ, uint64_t count) const {
    uint32_t result = 0;
    for (uint64_t i = 0; i < count; i++) {
        CK_ATTRIBUTE a;
        if (!Lookup(templ[i].type, &a)) {
            templ[i].ulValueLen = kAttrAbsent;
            // Absence overrides an earlier too-small result, and the test below keeps a later one
            // from hiding it. The remaining entries are still answered.
            result = P11_E_ATTRIBUTE;
            continue;
        }
        if (templ[i].pValue) {
            if (templ[i].ulValueLen >= a.ulValueLen) {
                if (a.ulValueLen) std::memcpy(templ[i].pValue, a.pValue, a.ulValueLen);
            } else if (!result) {
                result = P11_E_BUFFER_SMALL;
            }
        }
        // Set even when nothing was copied, so the caller learns the size needed: a 256-byte value
        // offered 100 bytes leaves the buffer untouched and reports 256.
        templ[i].ulValueLen = a.ulValueLen;
    }
    return result;
}

void CP11ObjectNode::RemoveAttribute(const CK_ATTRIBUTE* templ, uint64_t count) {
    for (uint64_t i = 0; i < count; i++) m_attrs.RemoveKey(templ[i].type);
}

void CP11ObjectNode::CreateFromTLV(uint64_t slot, uint64_t tokenIndex, const unsigned char* record,
                                   uint64_t length) {
    m_slotID = slot;
    m_tokenIndex = tokenIndex;
    if (!record && length) P11_THROW(P11_E_RECORD, "CP11ObjectAttribute::Create Fail!");
    Reserve(m_used + length + 64);
    const unsigned char* cursor = record;
    uint64_t remaining = length;
    while (remaining > 0) {
        CK_ATTRIBUTE a;
        uint64_t word = 0;
        if (!CP11ObjectAttribute::Create(&cursor, &remaining, &a, &word))
            P11_THROW(P11_E_RECORD, "CP11ObjectAttribute::Create Fail!");
        // With replace on, a type repeated in the record ends with its last value. Defaults must
        // wait until the loop ends, because they depend on the class and only fill gaps.
        SetAttribute(&a, 1, 1);
    }
    SetDefalutAttribute();
}

void CP11ObjectNode::CreateFromAttr(uint64_t slot, uint64_t owner, const CK_ATTRIBUTE* templ, uint64_t count) {
    m_slotID = slot;
    m_owner = owner;
    SetAttribute(templ, count, 1);
    SetDefalutAttribute();
}

void CP11ObjectNode::SetDefalutAttribute() {
    uint64_t count = 0;
    const CK_ATTRIBUTE* defaults = GetDefaultTemplate(GetClass(), &count);
    if (!defaults) P11_THROW(P11_E_ATTRIBUTE, "TYPE INVALID");
    SetAttribute(defaults, count, 0);
    // Runs after the defaults and replaces the empty issuer, subject and serial number they added,
    // as well as those given by a caller.
    if (GetClass() == CKO_CERTIFICATE) SetDefalutCertAttribute();
}

void CP11ObjectNode::SetDefalutCertAttribute() {
    CK_ATTRIBUTE value;
    if (!Lookup(CKA_VALUE, &value) || !value.ulValueLen) return;
    CAlgCert cert(static_cast<const unsigned char*>(value.pValue), int(value.ulValueLen));
    static const struct {
        CAlgCert::FieldType field;
        unsigned long type;
    } fields[] = {{CAlgCert::SerialNumber, CKA_SERIAL_NUMBER},
                  {CAlgCert::IssuerName, CKA_ISSUER},
                  {CAlgCert::SubjectName, CKA_SUBJECT}};
    for (const auto& f : fields) {
        QBX::CBufferT<unsigned char> der;
        if (cert.GetField(f.field, der)) SetValue(f.type, der, 1);
    }
}

// Leaves out what CreateFromTLV restores: values equal to the class default and the fields read
// from the certificate. CKA_TOKEN set to true is written, since its default is false;
// CKA_MODIFIABLE left at true is not.
QBX::CBufferT<unsigned char> CP11ObjectNode::GetBytesFilter() const {
    const unsigned long objectClass = GetClass();
    uint64_t defaultCount = 0;
    const CK_ATTRIBUTE* defaults = GetDefaultTemplate(objectClass, &defaultCount);
    const bool onKeyMaterial = GetValue_Byte(CKA_VENDOR_KEY_INDEX, 0) != 0;
    QBX::CBufferT<unsigned char> record;
    ForEach([&](const CK_ATTRIBUTE& a) {
        // The class is written although it equals its default, because a load needs it to choose
        // the template.
        if (a.type != CKA_CLASS) {
            if (objectClass == CKO_CERTIFICATE &&
                (a.type == CKA_ISSUER || a.type == CKA_SERIAL_NUMBER || a.type == CKA_SUBJECT))
                return;
            // With a nonzero key index the record carries no modulus, so a node loaded from it
            // lacks CKA_MODULUS until that is set again.
            if (a.type == CKA_MODULUS && onKeyMaterial) return;
            for (uint64_t i = 0; i < defaultCount; i++) {
                if (defaults[i].type == a.type && defaults[i].ulValueLen == a.ulValueLen &&
                    (!a.ulValueLen || std::memcmp(defaults[i].pValue, a.pValue, a.ulValueLen) == 0))
                    return;
            }
        }
        uint64_t size = 0;
        CP11ObjectAttribute::GetBytes(&a, nullptr, &size);
        const int at = record.GetLength();
        unsigned char* out = record.GetBufferSetLength(at + int(size)) + at;
        CP11ObjectAttribute::GetBytes(&a, out, &size);
    });
    return record;
}

// 255 has no default template, so a missing class ends in an error instead of passing for
// CKO_DATA, which is 0.
unsigned long CP11ObjectNode::GetClass() const { return GetValue_ULong(CKA_CLASS, 255); }

uint8_t CP11ObjectNode::GetValue_Byte(unsigned long type, uint8_t def) const {
    CK_ATTRIBUTE a;
    // An empty value also gives def here, whereas GetValue_ULong reads it as 0.
    if (!Lookup(type, &a) || !a.ulValueLen) return def;
    return *static_cast<const uint8_t*>(a.pValue);
}

unsigned long CP11ObjectNode::GetValue_ULong(unsigned long type, uint8_t def) const {
    CK_ATTRIBUTE a;
    if (!Lookup(type, &a)) return def;
    unsigned long v = 0;
    // Shorter values are widened with zeros and longer ones cut: on a little-endian machine the
    // bytes 01 02 read as 0x0201.
    if (a.ulValueLen) std::memcpy(&v, a.pValue, a.ulValueLen < sizeof v ? a.ulValueLen : sizeof v);
    return v;
}

int64_t CP11ObjectNode::GetValue(unsigned long type, unsigned char* out, uint64_t outLength,
                                 uint8_t mustExist) const {
    CK_ATTRIBUTE a;
    if (!Lookup(type, &a)) {
        if (mustExist) P11_THROW(P11_E_ATTRIBUTE, "Not Found!");
        return -1;
    }
    if (out) {
        if (outLength < a.ulValueLen) P11_THROW(P11_E_BUFFER_SMALL, "Too Small!");
        if (a.ulValueLen) std::memcpy(out, a.pValue, a.ulValueLen);
    }
    return int64_t(a.ulValueLen);
}

bool CP11ObjectNode::GetValue(unsigned long type, QBX::CBufferT<unsigned char>& out) const {
    CK_ATTRIBUTE a;
    if (!Lookup(type, &a)) return false;
    out.SetCBuffer(static_cast<const unsigned char*>(a.pValue), int(a.ulValueLen));
    return true;
}

QBX::CBufferT<unsigned char> CP11ObjectNode::GetValue(unsigned long type, uint8_t mustExist) const {
    QBX::CBufferT<unsigned char> out;
    if (!GetValue(type, out) && mustExist) P11_THROW(P11_E_ATTRIBUTE, "Not Found!");
    return out;
}

void CP11ObjectNode::SetValue(unsigned long type, const void* value, uint64_t length, uint8_t replace) {
    CK_ATTRIBUTE a{type, const_cast<void*>(value), length};
    SetAttribute(&a, 1, replace);
}

void CP11ObjectNode::SetValue(unsigned long type, const QBX::CBufferT<unsigned char>& value, uint8_t replace) {
    SetValue(type, value.GetElements(), uint64_t(value.GetLength()), replace);
}

// Every entry must match in length and bytes, so an empty template matches any node, and an entry
// of length 0 needs an attribute that is present and empty.
bool CP11ObjectNode::Find(const CK_ATTRIBUTE* templ, uint64_t count) const {
    for (uint64_t i = 0; i < count; i++) {
        CK_ATTRIBUTE a;
        if (!Lookup(templ[i].type, &a) || a.ulValueLen != templ[i].ulValueLen) return false;
        if (a.ulValueLen && (!templ[i].pValue || std::memcmp(a.pValue, templ[i].pValue, a.ulValueLen) != 0))
            return false;
    }
    return true;
}

uint64_t CP11ObjectNode::GetSize() const {
    uint64_t size = 0;
    ForEach([&](const CK_ATTRIBUTE& a) { size += 16 + a.ulValueLen; });
    return size;
}

void CP11ObjectNode::WriteToToken(IP11TokenAccess& access) {
    if (m_tokenIndex) P11_THROW(P11_E_HANDLE_INVALID, "HANDLE INVALID");
    QBX::CBufferT<unsigned char> record = GetBytesFilter();
    const uint8_t keyIndex = GetValue_Byte(CKA_VENDOR_KEY_INDEX, 0);
    // Key numbers count from 1 and key n takes bit n - 1, so key 3 gives mask 4; 0 stands for no
    // key.
    const uint32_t keyMask = keyIndex ? 1u << (keyIndex - 1) : 0;
    uint32_t index = 0;
    const uint32_t rv = access.CreateTokenObject(m_slotID, IsPrivate() ? 1 : 2, &index, record.GetElements(),
                                                 uint32_t(record.GetLength()), keyMask);
    if (rv) P11_THROW(rv, "WriteToToken Failed!");
    // Set only after the key accepted the record, so a failed write leaves the node free to be
    // written again.
    m_tokenIndex = index;
}

void CP11ObjectNode::DeleteFromToken(IP11TokenAccess& access) {
    const uint8_t keyIndex = GetValue_Byte(CKA_VENDOR_KEY_INDEX, 0);
    if (GetClass() == CKO_PRIVATE_KEY && keyIndex) {
        // The key pair goes first: if this fails, the throw keeps the object record that still
        // names it.
        const uint32_t rv = access.DeleteKeyPair(m_slotID, keyIndex);
        if (rv) P11_THROW(rv, "Delete Key Pair Failed!");
    }
    // A private key's key number is released in the store's mask as well.
    const uint32_t flags = (IsPrivate() ? 1u : 2u) | (GetClass() == CKO_PRIVATE_KEY ? 0x10000u : 0u);
    // A private key with CKA_PRIVATE set and key number 3 sends flags 0x10001 and mask 4.
    const uint32_t mask = GetClass() == CKO_PRIVATE_KEY && keyIndex ? 1u << (keyIndex - 1) : 0;
    const uint32_t rv = access.DeleteObject(m_slotID, flags, uint32_t(m_tokenIndex), mask);
    if (rv) P11_THROW(rv, "Delete Object Failed!");
}

void CP11ObjectNode::DebugTemplate() const {
    QBX_TRACE_SCOPE(trace, g_TokenTrace, 5, "P11_Token_LogAttrs");
    const unsigned long objectClass = GetClass();
    ForEach([&](const CK_ATTRIBUTE& a) {
        if (!a.pValue) {
            QBX_TRACE(g_TokenTrace, 5, "attr type is %lx data is NULL len %lx\n", a.type, a.ulValueLen);
            return;
        }
        QBX_TRACE(g_TokenTrace, 5, "%s Template, TYPE:%08lX, DATA<%lu>\n", "DebugTemplate", a.type, a.ulValueLen);
        // A private object's value is secret whatever its class (a private data object's too).
        if (!IsSecretAttribute(objectClass, a.type) && !(a.type == CKA_VALUE && IsPrivate()))
            QBX_TRACE_HEX(g_TokenTrace, 5, "value", static_cast<const unsigned char*>(a.pValue), int(a.ulValueLen));
    });
}

}  // namespace Ulvex
