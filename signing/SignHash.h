// The signing interface's hash index (0 MD5 .. 4 SHA-512, 5 SM3): the flag sent to the key and the
// PKCS #7 digest type. The sign paths, the signing object and the enrolment share it.
#pragma once
#include <cstdint>

#include "token/BankSignTypes.h"

struct SignHashRow {
    uint32_t hashFlag;
    int digestType;
};
constexpr SignHashRow kSignHashes[] = {
    {SIGN_HASH_MD5, 2}, {SIGN_HASH_SHA1, 3}, {SIGN_HASH_SHA256, 4}, {SIGN_HASH_SHA384, 5}, {SIGN_HASH_SHA512, 6},
    {SIGN_HASH_SM3, 8},
};
constexpr long kSignHashSm3Index = 5;
