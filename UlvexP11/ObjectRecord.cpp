// The record writer of local objects and their write into the key's object store.
#include <cstring>
#include <vector>

#include <openssl/crypto.h>

#include "CCK_Object_List.h"
#include "DefaultTemplates.h"
#include "P11Module.h"
#include "token/P11Record.h"
#include "TokenAdapter.h"

namespace {
enum : CK_ATTRIBUTE_TYPE {
    kClass = 0x0, kIssuer = 0x81, kSerial = 0x82, kSubject = 0x101, kModulus = 0x120, kKeyIndex = 0x80000002,
};

struct Defaults {
    const CK_ATTRIBUTE* rows;
    CK_ULONG count;
};

// A class that is absent, empty or of the wrong size leaves value at ~0, which selects no table;
// EqualsDefault then never matches and no attribute is dropped as a default.
Defaults DefaultsOfClass(const CCK_Attribute_List& attrs) {
    const auto* cls = attrs.Find(kClass);
    CK_ULONG value = ~0ul;
    if (cls && cls->value && cls->length == sizeof(CK_ULONG)) std::memcpy(&value, cls->value, sizeof value);
    switch (value) {
    case 0: return {DataTemplates, DataAttrCount};
    case 1: return {CertTemplates, CertAttrCount};
    case 2: return {PubKeyTemplates, PubKeyAttrCount};
    case 3: return {PriKeyTemplates, PriKeyAttrCount};
    case 4: return {SecKeyTemplates, SecKeyAttrCount};
    default: return {nullptr, 0};
    }
}

// The first row of the attribute's type decides. Lengths are compared before the bytes, and two
// null values of equal length count as equal. A type with no row is not a default, so it gets
// written.
bool EqualsDefault(const CCK_Attribute_List::Node& n, const Defaults& d) {
    for (CK_ULONG i = 0; i < d.count; ++i) {
        const CK_ATTRIBUTE& row = d.rows[i];
        if (row.type != n.type) continue;
        if (row.ulValueLen != n.length) return false;
        if (!row.pValue || !n.value) return row.pValue == nullptr && n.value == nullptr;
        return std::memcmp(row.pValue, n.value, n.length) == 0;
    }
    return false;
}
}  // namespace

// Serves both passes of a size-then-fill protocol: with out null it just adds up the sizes,
// otherwise it writes the records one after another in list order. Both passes share the same
// filters, so the measured length fits the second pass as long as the object does not change in
// between.
CK_RV OBJECT_GetDataFromObjectFilter(CK_OBJECT_HANDLE hObject, unsigned char* out, CK_ULONG* pulLength) {
    CK_OBJECT_OBJECT* object = m_ObjectList.Find(hObject);
    if (!object) return CKR_OBJECT_HANDLE_INVALID;
    if (!pulLength) return CKR_ARGUMENTS_BAD;
    const CCK_Attribute_List& attrs = object->attributes;
    const auto* indexNode = attrs.Find(kKeyIndex);
    const uint8_t keyIndex = indexNode && indexNode->value && indexNode->length ? indexNode->value[0] : 0;
    const Defaults defaults = DefaultsOfClass(attrs);
    const bool certificate = defaults.rows == CertTemplates;
    const CK_ULONG capacity = out ? *pulLength : 0;
    CK_ULONG total = 0;
    for (const auto* n = attrs.Head(); n; n = n->next) {
        // The class escapes all filters, because the defaults that were left out can be told from
        // the record only when its class is known.
        if (n->type != kClass) {
            // Issuer, serial number and subject are also contained in an X.509 certificate itself.
            if (certificate && (n->type == kIssuer || n->type == kSerial || n->type == kSubject)) continue;
            // With a key index the modulus can be exported from the key again; this also keeps out
            // the one that ComputeId caches on the object.
            if (n->type == kModulus && keyIndex != 0) continue;
            if (EqualsDefault(*n, defaults)) continue;
        }
        // An attribute given without a value is written empty, whatever length came with it.
        const CK_ATTRIBUTE item{n->type, n->value, n->value ? n->length : 0};
        uint64_t size = 0;
        Ulvex::CP11ObjectAttribute::GetBytes(&item, nullptr, &size);
        if (out) {
            // The subtraction cannot wrap, since each item was checked before total grew. With
            // capacity 100 and total 60, an item of 48 bytes exceeds the room of 40 and *pulLength
            // stays as it was.
            uint64_t room = capacity - total;
            if (size > room || !Ulvex::CP11ObjectAttribute::GetBytes(&item, out + total, &room))
                return CKR_BUFFER_TOO_SMALL;
        }
        total += size;
    }
    *pulLength = total;
    return CKR_OK;
}

CK_RV X1_WriteObjectAndSetIndex(CK_SLOT_ID slot, CK_OBJECT_HANDLE_PTR phObject, int isPrivate, uint8_t keyIndex) {
    if (!phObject) return CKR_ARGUMENTS_BAD;
    CK_ULONG length = 0;
    CK_RV rv = OBJECT_GetDataFromObjectFilter(*phObject, nullptr, &length);
    if (rv != CKR_OK) return rv;
    // At least one byte, because data() of an empty vector may be null and the filter would take
    // that for a measuring call.
    std::vector<unsigned char> record(length ? length : 1);
    rv = OBJECT_GetDataFromObjectFilter(*phObject, record.data(), &length);
    if (rv != CKR_OK) return rv;
    // The record may hold a secret key's value: only its length reaches the log.
    P11_LINE("TOKEN_CreateObject record length %lu\n", length);
    CK_ULONG index = 0;
    rv = TOKEN_CreateObject(slot, isPrivate, record.data(), length, &index, keyIndex);
    // Wipes the record before the result is examined, so success and failure are both covered.
    // Unlike a plain memset, this call is not optimised away.
    OPENSSL_cleanse(record.data(), record.size());
    if (rv != CKR_OK) {
        // Without this the local list would keep a handle for an object that the key never stored.
        OBJECT_DestroyObject(slot, *phObject);
        return rv;
    }
    return OBJECT_SetObjectIndex(phObject, index);
}
