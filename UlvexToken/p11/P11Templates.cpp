// The default templates that complete a new object of each class.
#include "P11ObjectNode.h"

namespace Ulvex {

namespace {
// The templates below point at these variables instead of holding copies, so changing one at run
// time would alter the defaults of every later node. They are not const because pValue is a plain
// void pointer.
unsigned char kTrue = 1;
unsigned char kFalse = 0;
unsigned long kClassData = CKO_DATA, kClassCert = CKO_CERTIFICATE, kClassPub = CKO_PUBLIC_KEY,
              kClassPri = CKO_PRIVATE_KEY, kClassSec = CKO_SECRET_KEY;
// One zero serves two attributes, since PKCS#11 numbers both the X.509 certificate type and the
// RSA key type 0.
unsigned long kZero = 0, kKeyGeneric = 0x13;

// The length 8 relies on unsigned long being 8 bytes wide, as on 64-bit Linux.
#define WORD(t, v) {t, &v, 8}
#define BOOL(t, v) {t, &v, 1}
#define EMPTY(t) {t, nullptr, 0}
}  // namespace

// These values are also part of the storage format. GetBytesFilter drops an attribute that equals
// its default, so changing a default here changes what records already on a key mean: one written
// without CKA_MODIFIABLE loads as true only while the template says true. Removing an entry would
// make the attribute vanish from such objects.
CK_ATTRIBUTE c_dataTemplates[] = {
    WORD(CKA_CLASS, kClassData), BOOL(CKA_TOKEN, kFalse), BOOL(CKA_PRIVATE, kFalse), EMPTY(CKA_LABEL),
    BOOL(CKA_MODIFIABLE, kTrue), EMPTY(CKA_APPLICATION), EMPTY(CKA_VALUE), EMPTY(CKA_OBJECT_ID),
};
CK_ATTRIBUTE c_certTemplates[] = {
    WORD(CKA_CLASS, kClassCert), BOOL(CKA_TOKEN, kFalse), BOOL(CKA_PRIVATE, kFalse), BOOL(CKA_MODIFIABLE, kTrue),
    EMPTY(CKA_LABEL), WORD(CKA_CERTIFICATE_TYPE, kZero), EMPTY(CKA_SUBJECT), EMPTY(CKA_ID), EMPTY(CKA_ISSUER),
    EMPTY(CKA_SERIAL_NUMBER), EMPTY(CKA_VALUE), BOOL(CKA_TRUSTED, kTrue),
};
CK_ATTRIBUTE c_pubKeyTemplates[] = {
    WORD(CKA_CLASS, kClassPub), BOOL(CKA_TOKEN, kFalse), BOOL(CKA_PRIVATE, kFalse), WORD(CKA_KEY_TYPE, kZero),
    BOOL(CKA_MODIFIABLE, kTrue), EMPTY(CKA_LABEL), EMPTY(CKA_ID), EMPTY(CKA_START_DATE), EMPTY(CKA_END_DATE),
    BOOL(CKA_DERIVE, kFalse), BOOL(CKA_LOCAL, kFalse), EMPTY(CKA_SUBJECT), BOOL(CKA_ENCRYPT, kTrue),
    BOOL(CKA_VERIFY, kTrue), BOOL(CKA_VERIFY_RECOVER, kTrue), BOOL(CKA_WRAP, kTrue),
};
CK_ATTRIBUTE c_priKeyTemplates[] = {
    WORD(CKA_CLASS, kClassPri), BOOL(CKA_TOKEN, kFalse), BOOL(CKA_PRIVATE, kFalse), WORD(CKA_KEY_TYPE, kZero),
    BOOL(CKA_MODIFIABLE, kTrue), EMPTY(CKA_LABEL), EMPTY(CKA_ID), EMPTY(CKA_START_DATE), EMPTY(CKA_END_DATE),
    BOOL(CKA_DERIVE, kFalse), BOOL(CKA_LOCAL, kFalse), EMPTY(CKA_SUBJECT), BOOL(CKA_SENSITIVE, kTrue),
    BOOL(CKA_DECRYPT, kTrue), BOOL(CKA_SIGN, kTrue), BOOL(CKA_SIGN_RECOVER, kTrue), BOOL(CKA_UNWRAP, kTrue),
    BOOL(CKA_EXTRACTABLE, kFalse), BOOL(CKA_ALWAYS_SENSITIVE, kTrue), BOOL(CKA_NEVER_EXTRACTABLE, kTrue),
};
CK_ATTRIBUTE c_secKeyTemplates[] = {
    WORD(CKA_CLASS, kClassSec), BOOL(CKA_TOKEN, kFalse), BOOL(CKA_PRIVATE, kFalse), BOOL(CKA_MODIFIABLE, kTrue),
    EMPTY(CKA_LABEL), WORD(CKA_KEY_TYPE, kKeyGeneric), EMPTY(CKA_ID), EMPTY(CKA_START_DATE), EMPTY(CKA_END_DATE),
    BOOL(CKA_DERIVE, kTrue), BOOL(CKA_LOCAL, kFalse), BOOL(CKA_SENSITIVE, kFalse), BOOL(CKA_ENCRYPT, kFalse),
    BOOL(CKA_DECRYPT, kFalse), BOOL(CKA_SIGN, kFalse), BOOL(CKA_VERIFY, kFalse), BOOL(CKA_WRAP, kFalse),
    BOOL(CKA_UNWRAP, kFalse), BOOL(CKA_EXTRACTABLE, kTrue), BOOL(CKA_ALWAYS_SENSITIVE, kFalse),
    BOOL(CKA_NEVER_EXTRACTABLE, kFalse), EMPTY(CKA_VALUE), EMPTY(CKA_VALUE_LEN),
};

// The counts are repeated as plain numbers in the table of GetDefaultTemplate; these checks stop
// the build when an entry is added or removed without updating them.
static_assert(sizeof(c_dataTemplates) / sizeof(CK_ATTRIBUTE) == 8, "data defaults");
static_assert(sizeof(c_certTemplates) / sizeof(CK_ATTRIBUTE) == 12, "certificate defaults");
static_assert(sizeof(c_pubKeyTemplates) / sizeof(CK_ATTRIBUTE) == 16, "public-key defaults");
static_assert(sizeof(c_priKeyTemplates) / sizeof(CK_ATTRIBUTE) == 20, "private-key defaults");
static_assert(sizeof(c_secKeyTemplates) / sizeof(CK_ATTRIBUTE) == 23, "secret-key defaults");

const CK_ATTRIBUTE* GetDefaultTemplate(unsigned long objectClass, uint64_t* count) {
    struct Entry {
        const CK_ATTRIBUTE* templ;
        uint64_t count;
    };
    static const Entry table[] = {
        {c_dataTemplates, 8}, {c_certTemplates, 12}, {c_pubKeyTemplates, 16}, {c_priKeyTemplates, 20},
        {c_secKeyTemplates, 23},
    };
    // The class number is the table index, so the rows must stay in the order of the CKO values:
    // class 2 gives the 16 public-key entries. The class is unsigned, so this one comparison
    // bounds it.
    if (objectClass > CKO_SECRET_KEY) {
        *count = 0;
        return nullptr;
    }
    *count = table[objectClass].count;
    return table[objectClass].templ;
}

bool IsSecretAttribute(unsigned long objectClass, unsigned long type) {
    // PKCS#11 numbers the RSA private exponent, primes, exponents and coefficient consecutively,
    // so a range covers them, whatever the class. CKA_VALUE depends on the class, because for a
    // certificate it is public data.
    if (type >= CKA_PRIVATE_EXPONENT && type <= CKA_COEFFICIENT) return true;
    return type == CKA_VALUE && (objectClass == CKO_PRIVATE_KEY || objectClass == CKO_SECRET_KEY);
}

}  // namespace Ulvex
