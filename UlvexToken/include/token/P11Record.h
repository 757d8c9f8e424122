// The P11 object record: attribute items [type u32 LE][length u32 LE][value] kept in the key's
// object store and shared with the PKCS#11 module and the signing library.
#pragma once
#include <cstdint>

#include "token/P11Defs.h"

namespace Ulvex {

// Little-endian u32 fields of records and key-pair blocks.
inline uint32_t ReadLe32(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void WriteLe32(unsigned char* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

class CP11ObjectAttribute {
public:
    // CLASS, CERTIFICATE_TYPE, KEY_TYPE and MODULUS_BITS: stored as 4 bytes, held as 8.
    static bool IsWordType(unsigned long type);

    // Reads the item at *cursor. For a word type attribute.pValue points to word, which receives
    // the widened value (length 8); otherwise pValue points into the record. Advances *cursor and
    // *remaining past the item. False (nothing read past the end) when fewer than 8 bytes remain,
    // in which case *remaining becomes all ones, or when the value runs past the end.
    static bool Create(const unsigned char** cursor, uint64_t* remaining, CK_ATTRIBUTE* attribute, uint64_t* word);

    // Writes the item of attribute to out (null: size only). False when *length is below the
    // item's size; *length = the item's size otherwise.
    static bool GetBytes(const CK_ATTRIBUTE* attribute, unsigned char* out, uint64_t* length);
};

}  // namespace Ulvex
