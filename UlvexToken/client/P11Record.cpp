/*
 * Converts between packed little-endian record items and CK_ATTRIBUTE entries. Create reads one
 * item and moves the caller's cursor to the next, GetBytes writes one back, and both ask
 * IsWordType whether the value changes width.
 */
#include "token/P11Record.h"

#include <cstring>

namespace Ulvex {

bool CP11ObjectAttribute::IsWordType(unsigned long type) {
    return type == CKA_CLASS || type == CKA_CERTIFICATE_TYPE || type == CKA_KEY_TYPE || type == CKA_MODULUS_BITS;
}

bool CP11ObjectAttribute::Create(const unsigned char** cursor, uint64_t* remaining, CK_ATTRIBUTE* attribute,
                                 uint64_t* word) {
    if (*remaining < 8) {
        *remaining = ~uint64_t(0);
        return false;
    }
    const unsigned char* p = *cursor;
    const uint32_t type = ReadLe32(p);
    const uint32_t length = ReadLe32(p + 4);
    // At least 8 bytes remain here, so the subtraction cannot wrap: with 20 left, a length of 12
    // fits and 13 fails.
    if (length > *remaining - 8) return false;
    attribute->type = type;
    if (IsWordType(type)) {
        *word = length >= 4 ? ReadLe32(p + 8) : 0;
        attribute->pValue = word;
        attribute->ulValueLen = 8;
    } else {
        // No copy is made, so the attribute is valid only while the record buffer lives.
        attribute->pValue = const_cast<unsigned char*>(p + 8);
        attribute->ulValueLen = length;
    }
    *cursor = p + 8 + length;
    *remaining -= 8 + uint64_t(length);
    return true;
}

bool CP11ObjectAttribute::GetBytes(const CK_ATTRIBUTE* attribute, unsigned char* out, uint64_t* length) {
    const bool word = IsWordType(attribute->type);
    // A CKA_CLASS item therefore takes 12 bytes whatever ulValueLen says, and a 16-byte label
    // takes 24.
    const uint64_t valueLength = word ? 4 : attribute->ulValueLen;
    const uint64_t size = 8 + valueLength;
    if (!out) {
        *length = size;
        return true;
    }
    if (*length < size || valueLength > 0xFFFFFFFFu) return false;
    WriteLe32(out, uint32_t(attribute->type));
    WriteLe32(out + 4, uint32_t(valueLength));
    if (word) {
        uint64_t v = 0;
        if (attribute->pValue) std::memcpy(&v, attribute->pValue, attribute->ulValueLen < 8 ? attribute->ulValueLen : 8);
        WriteLe32(out + 8, uint32_t(v));
    } else if (valueLength) {
        std::memcpy(out + 8, attribute->pValue, valueLength);
    }
    *length = size;
    return true;
}

}  // namespace Ulvex
