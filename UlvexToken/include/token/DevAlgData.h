// CK_DEVALG_DATA: the token library's 889-byte cipher context, the first bytes of each PKCS#11
// session's operation data; both libraries address its fields by these offsets.
#pragma once
#include <cstddef>
#include <cstdint>

#include "token/P11Types.h"

#pragma pack(push, 1)
struct CK_DEVALG_DATA {
    uint8_t operation;            // 0: 1 encrypt, 2 decrypt
    CK_MECHANISM mechanism;       // 1: type, parameter pointer, parameter length
    uint64_t keyHandle;           // 25
    uint8_t onKey;                // 33: the operation runs on the key (the module's sign bits live here too)
    uint8_t keyIndex;             // 34: RSA / SM2 key number on the key
    uint8_t cbc;                  // 35: chaining done on the host around the key's cipher
    uint8_t padding;              // 36
    uint8_t reserved1[5];         // 37 (the module keeps its sign key index at 41)
    unsigned char* softKey;       // 42: the soft RSA key blob, or null
    unsigned char key[240];       // 50: key bytes; longer keys are refused
    unsigned char chain[16];      // 290: chaining value of the key's CBC
    uint64_t keyLength;           // 306
    unsigned char pending[508];   // 314: input not yet forming a whole block
    uint64_t pendingCount;        // 822
    void* cipherCtx;              // 830: OpenSSL cipher context of the software ciphers
    uint32_t cipherType;          // 838: the crypto layer's key-type number
    uint64_t initialised;         // 842
    uint64_t finished;            // 850
    uint64_t blockSize;           // 858
    uint8_t reserved2[4];         // 866
    uint64_t slot;                // 870: slot of the key
    uint8_t reserved3[11];        // 878
};
#pragma pack(pop)

static_assert(sizeof(CK_DEVALG_DATA) == 889, "cipher context size");
static_assert(offsetof(CK_DEVALG_DATA, mechanism) == 1, "mechanism");
static_assert(offsetof(CK_DEVALG_DATA, mechanism) + offsetof(CK_MECHANISM, pParameter) == 9, "parameter");
static_assert(offsetof(CK_DEVALG_DATA, mechanism) + offsetof(CK_MECHANISM, ulParameterLen) == 17, "parameter length");
static_assert(offsetof(CK_DEVALG_DATA, keyHandle) == 25, "key handle");
static_assert(offsetof(CK_DEVALG_DATA, onKey) == 33, "on-key flag");
static_assert(offsetof(CK_DEVALG_DATA, softKey) == 42, "soft key blob");
static_assert(offsetof(CK_DEVALG_DATA, key) == 50, "key bytes");
static_assert(offsetof(CK_DEVALG_DATA, chain) == 290, "chaining value");
static_assert(offsetof(CK_DEVALG_DATA, keyLength) == 306, "key length");
static_assert(offsetof(CK_DEVALG_DATA, pending) == 314, "pending bytes");
static_assert(offsetof(CK_DEVALG_DATA, pendingCount) == 822, "pending count");
static_assert(offsetof(CK_DEVALG_DATA, cipherCtx) == 830, "cipher context");
static_assert(offsetof(CK_DEVALG_DATA, cipherType) == 838, "cipher type");
static_assert(offsetof(CK_DEVALG_DATA, initialised) == 842, "initialised");
static_assert(offsetof(CK_DEVALG_DATA, finished) == 850, "finished");
static_assert(offsetof(CK_DEVALG_DATA, blockSize) == 858, "block size");
static_assert(offsetof(CK_DEVALG_DATA, slot) == 870, "slot");
