// The PKCS#11 base records that the token library and the PKCS#11 module pass between them.
#pragma once

#ifndef ULVEX_P11_BASE_TYPES
#define ULVEX_P11_BASE_TYPES
// Field layout of the standard interface on this platform: unsigned long is 8 bytes.
struct CK_ATTRIBUTE {
    unsigned long type;
    void* pValue;
    unsigned long ulValueLen;
};
struct CK_MECHANISM {
    unsigned long mechanism;
    void* pParameter;
    unsigned long ulParameterLen;
};
static_assert(sizeof(CK_ATTRIBUTE) == 24 && sizeof(CK_MECHANISM) == 24, "8-byte fields");
#endif
