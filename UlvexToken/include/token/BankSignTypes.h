// Packed records of the bank signature: the signing library's request and the hand-over to the
// key command sequence.
#pragma once
#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)

// The request of the signing library (56 bytes).
struct _S_DEV_SIGN_PARAM {
    uint32_t ulSize;         // 56; not examined
    uint32_t ulKeyID;        // internal key number on the key
    uint32_t ulAlgType;      // 2 = SM2, any other value = RSA
    uint32_t ulKeyPairType;  // must be 1
    uint32_t ulHashFlag;     // SIGN_HASH_* below
    unsigned char* pData;    // the text, holding the key-display list
    uint32_t ulDataLen;
    unsigned char* pPubKey;  // SM2: X || Y without the 04 prefix
    uint32_t ulPubKeyLen;
    uint32_t ulSignLen;      // in: capacity of pSign; out: the signature's length
    unsigned char* pSign;
};

// The hand-over between the exported entry and the key command sequence (60 bytes).
struct _S_DEV_SIGN_HASH {
    uint32_t ulSize;         // 60
    uint32_t ulKeyID;
    uint32_t ulHashFlag;
    uint32_t ulHashedLen;    // bytes hashed on the host, a multiple of the block size
    unsigned char* pState;   // 300-byte buffer of the chaining state
    uint32_t ulRemainLen;
    unsigned char* pRemain;
    unsigned char reserved[12];
    uint32_t ulSignLen;      // in: capacity; out: the signature's length
    unsigned char* pSign;
};

#pragma pack(pop)

static_assert(sizeof(_S_DEV_SIGN_PARAM) == 56, "request block");
static_assert(offsetof(_S_DEV_SIGN_PARAM, pData) == 20 && offsetof(_S_DEV_SIGN_PARAM, ulDataLen) == 28, "data");
static_assert(offsetof(_S_DEV_SIGN_PARAM, pPubKey) == 32 && offsetof(_S_DEV_SIGN_PARAM, ulPubKeyLen) == 40, "key");
static_assert(offsetof(_S_DEV_SIGN_PARAM, ulSignLen) == 44 && offsetof(_S_DEV_SIGN_PARAM, pSign) == 48, "sign");
static_assert(sizeof(_S_DEV_SIGN_HASH) == 60, "hand-over block");
static_assert(offsetof(_S_DEV_SIGN_HASH, pState) == 16 && offsetof(_S_DEV_SIGN_HASH, ulRemainLen) == 24, "state");
static_assert(offsetof(_S_DEV_SIGN_HASH, pRemain) == 28 && offsetof(_S_DEV_SIGN_HASH, reserved) == 36, "remain");
static_assert(offsetof(_S_DEV_SIGN_HASH, ulSignLen) == 48 && offsetof(_S_DEV_SIGN_HASH, pSign) == 52, "sign");

enum : uint32_t {
    SIGN_HASH_MD5 = 0x10000,
    SIGN_HASH_SHA1 = 0x20000,
    SIGN_HASH_SHA256 = 0x40000,
    SIGN_HASH_SHA384 = 0x80000,
    SIGN_HASH_SHA512 = 0x100000,
    SIGN_HASH_SM3 = 0x400000,
    SIGN_ALG_SM2 = 2,
    SIGN_STATE_ROOM = 300,
    SIGN_MAX_COMMAND = 2048,  // one monitor exchange
};
