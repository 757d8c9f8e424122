/*
 * Defines seven attribute tables, with a row count for each, exported under C linkage. A row holds
 * an attribute type, a pointer to a file-local value and a byte length; a row without a default
 * has a null pointer and length 0. Many rows point at the same few constants, so a write through
 * one row's pointer changes the others that share it.
 */
#include "DefaultTemplates.h"

#define P11_EXPORT __attribute__((visibility("default")))

namespace {
// These stay non-const because an attribute's value pointer is a plain void pointer, which cannot
// take the address of a const object.
CK_BBOOL kTrue = 1, kFalse = 0;
CK_ULONG kData = 0, kCert = 1, kPub = 2, kPri = 3, kSec = 4, kX509 = 0, kRsa = 0, kDes = 0x13;
#define B(t, v) {t, &v, 1}
// The length follows the platform's CK_ULONG, 8 bytes on 64-bit Linux, so the constant behind v
// must have that type too.
#define U(t, v) {t, &v, sizeof(CK_ULONG)}
#define E(t) {t, nullptr, 0}
enum : CK_ULONG {
    CLASS = 0x0, TOKEN = 0x1, PRIVATE = 0x2, LABEL = 0x3, APPLICATION = 0x10, VALUE = 0x11, OBJECT_ID = 0x12,
    CERTIFICATE_TYPE = 0x80, ISSUER = 0x81, SERIAL_NUMBER = 0x82, TRUSTED = 0x86, KEY_TYPE = 0x100,
    SUBJECT = 0x101, ID = 0x102, SENSITIVE = 0x103, ENCRYPT = 0x104, DECRYPT = 0x105, WRAP = 0x106,
    UNWRAP = 0x107, SIGN = 0x108, SIGN_RECOVER = 0x109, VERIFY = 0x10A, VERIFY_RECOVER = 0x10B, DERIVE = 0x10C,
    START_DATE = 0x110, END_DATE = 0x111, VALUE_LEN = 0x161, EXTRACTABLE = 0x162, LOCAL = 0x163,
    NEVER_EXTRACTABLE = 0x164, ALWAYS_SENSITIVE = 0x165, MODIFIABLE = 0x170,
};
}  // namespace

// The RSA and ECC private tables both expand this list, so an edit here changes both and has to
// keep 20 rows.
#define PRI_ROWS                                                                                                 \
    U(CLASS, kPri), B(TOKEN, kFalse), B(PRIVATE, kFalse), U(KEY_TYPE, kRsa), B(MODIFIABLE, kTrue), E(LABEL),   \
        E(ID), E(START_DATE), E(END_DATE), B(DERIVE, kFalse), B(LOCAL, kFalse), E(SUBJECT), B(SENSITIVE, kTrue), \
        B(DECRYPT, kTrue), B(SIGN, kTrue), B(SIGN_RECOVER, kTrue), B(UNWRAP, kTrue), B(EXTRACTABLE, kFalse),     \
        B(ALWAYS_SENSITIVE, kTrue), B(NEVER_EXTRACTABLE, kTrue)
#define PUB_ROWS                                                                                               \
    U(CLASS, kPub), B(TOKEN, kFalse), B(PRIVATE, kFalse), U(KEY_TYPE, kRsa), B(MODIFIABLE, kTrue), E(LABEL), \
        E(ID), E(START_DATE), E(END_DATE), B(DERIVE, kFalse), B(LOCAL, kFalse), E(SUBJECT), B(ENCRYPT, kTrue), \
        B(VERIFY, kTrue), B(VERIFY_RECOVER, kTrue), B(WRAP, kTrue)

extern "C" {
P11_EXPORT CK_ATTRIBUTE DataTemplates[8] = {U(CLASS, kData), B(TOKEN, kFalse), B(PRIVATE, kFalse), E(LABEL),
                                            B(MODIFIABLE, kTrue), E(APPLICATION), E(VALUE), E(OBJECT_ID)};
P11_EXPORT CK_ATTRIBUTE CertTemplates[12] = {U(CLASS, kCert), B(TOKEN, kFalse), B(PRIVATE, kFalse),
                                             B(MODIFIABLE, kTrue), E(LABEL), U(CERTIFICATE_TYPE, kX509),
                                             E(SUBJECT), E(ID), E(ISSUER), E(SERIAL_NUMBER), E(VALUE),
                                             B(TRUSTED, kTrue)};
// The bound, the macro's row count and PriKeyAttrCount must agree. A surplus row fails to compile,
// but a missing one leaves a zeroed row at the end that reads as type 0, which is CLASS.
P11_EXPORT CK_ATTRIBUTE PriKeyTemplates[20] = {PRI_ROWS};
P11_EXPORT CK_ATTRIBUTE PubKeyTemplates[16] = {PUB_ROWS};
P11_EXPORT CK_ATTRIBUTE SecKeyTemplates[23] = {
    U(CLASS, kSec), B(TOKEN, kFalse), B(PRIVATE, kFalse), B(MODIFIABLE, kTrue), E(LABEL), U(KEY_TYPE, kDes),
    E(ID), E(START_DATE), E(END_DATE), B(DERIVE, kTrue), B(LOCAL, kFalse), B(SENSITIVE, kFalse),
    B(ENCRYPT, kFalse), B(DECRYPT, kFalse), B(SIGN, kFalse), B(VERIFY, kFalse), B(WRAP, kFalse),
    B(UNWRAP, kFalse), B(EXTRACTABLE, kTrue), B(ALWAYS_SENSITIVE, kFalse), B(NEVER_EXTRACTABLE, kFalse), E(VALUE),
    E(VALUE_LEN)};
P11_EXPORT CK_ATTRIBUTE PriKeyTemplates_ECC[20] = {PRI_ROWS};
P11_EXPORT CK_ATTRIBUTE PubKeyTemplates_ECC[16] = {PUB_ROWS};
// Literals, not derived from the arrays: adding a row means changing the bound here, the bound in
// the header and the count.
P11_EXPORT uint32_t DataAttrCount = 8, CertAttrCount = 12, PriKeyAttrCount = 20, PubKeyAttrCount = 16,
                    SecKeyAttrCount = 23, PriKeyAttrCount_ECC = 20, PubKeyAttrCount_ECC = 16;
}
