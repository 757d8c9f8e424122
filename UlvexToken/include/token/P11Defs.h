// Attribute types, classes and status codes of the token library's object model.
#pragma once
#include <cstdint>

#include "token/P11Types.h"

namespace Ulvex {

// The fixed unsigned long type matches the parameter of IsWordType, so these constants compare
// with it without any sign conversion.
enum : unsigned long {
    CKA_CLASS = 0x0,
    CKA_TOKEN = 0x1,
    CKA_PRIVATE = 0x2,
    CKA_LABEL = 0x3,
    CKA_APPLICATION = 0x10,
    CKA_VALUE = 0x11,
    CKA_OBJECT_ID = 0x12,
    CKA_CERTIFICATE_TYPE = 0x80,
    CKA_ISSUER = 0x81,
    CKA_SERIAL_NUMBER = 0x82,
    CKA_TRUSTED = 0x86,
    CKA_KEY_TYPE = 0x100,
    CKA_SUBJECT = 0x101,
    CKA_ID = 0x102,
    CKA_SENSITIVE = 0x103,
    CKA_ENCRYPT = 0x104,
    CKA_DECRYPT = 0x105,
    CKA_WRAP = 0x106,
    CKA_UNWRAP = 0x107,
    CKA_SIGN = 0x108,
    CKA_SIGN_RECOVER = 0x109,
    CKA_VERIFY = 0x10A,
    CKA_VERIFY_RECOVER = 0x10B,
    CKA_DERIVE = 0x10C,
    CKA_START_DATE = 0x110,
    CKA_END_DATE = 0x111,
    CKA_MODULUS = 0x120,
    CKA_MODULUS_BITS = 0x121,
    CKA_PUBLIC_EXPONENT = 0x122,
    CKA_PRIVATE_EXPONENT = 0x123,
    CKA_PRIME_1 = 0x124,
    CKA_PRIME_2 = 0x125,
    CKA_EXPONENT_1 = 0x126,
    CKA_EXPONENT_2 = 0x127,
    CKA_COEFFICIENT = 0x128,
    // Not a word type for CP11ObjectAttribute, so unlike CKA_MODULUS_BITS it keeps its stored
    // length and is not widened to 8 bytes.
    CKA_VALUE_LEN = 0x161,
    CKA_EXTRACTABLE = 0x162,
    CKA_LOCAL = 0x163,
    CKA_NEVER_EXTRACTABLE = 0x164,
    CKA_ALWAYS_SENSITIVE = 0x165,
    CKA_MODIFIABLE = 0x170,
    CKA_EC_POINT = 0x181,
    // PKCS#11 reserves types with the top bit set for vendors; these still fit the 32-bit type
    // field of a record item.
    CKA_VENDOR_KEY_INDEX = 0x80000002,
    CKA_VENDOR_KEY_USAGE = 0x80000003,
    CKA_VENDOR_CONTAINER_NAME = 0x80000004,
    CKA_VENDOR_KEY_PAIR_TYPE = 0x80000006,
};

// Object classes and key types share this enum and their values overlap: 0 is both CKO_DATA and
// CKK_RSA, 3 both CKO_PRIVATE_KEY and CKK_EC. A number has meaning only together with its
// attribute type.
enum : unsigned long {
    CKO_DATA = 0,
    CKO_CERTIFICATE = 1,
    CKO_PUBLIC_KEY = 2,
    CKO_PRIVATE_KEY = 3,
    CKO_SECRET_KEY = 4,
    CKK_RSA = 0,
    CKK_EC = 3,
};

enum : uint32_t {
    P11_E_HANDLE_INVALID = 0xE0110052,
    // The Base64 calls return this with the needed length in outLength, so the caller can retry
    // with a larger buffer.
    P11_E_BUFFER_SMALL = 0xE0110055,
    P11_E_ATTRIBUTE = 0xE0110059,
    P11_E_RECORD = 0xE0110060,
    P11_E_DATA_INVALID = 0xE0110061,
};

// The value length that GetAttribute reports for an absent attribute.
constexpr unsigned long kAttrAbsent = ~0ul;

}  // namespace Ulvex
