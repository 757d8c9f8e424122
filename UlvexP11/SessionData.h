// CK_SESSION_DATA: a session's 985-byte operation data; its first 889 bytes are the token
// library's cipher context, whose address the module hands to the token library's cipher calls.
#pragma once
#include <cstddef>
#include <cstdint>

#include "p11/Cryptoki.h"
#include "token/DevAlgData.h"
#include "token/KeyIdentity.h"

struct OSSL_DIGEST_CTX;  // the token library's digest context

#pragma pack(push, 1)
struct CK_SESSION_DATA {
    CK_DEVALG_DATA alg;          // 0
    uint64_t digestRunning;      // 889
    uint64_t digestDone;         // 897: result present
    OSSL_DIGEST_CTX* digestHandle;  // 905: the token library's digest handle
    uint64_t digestLength;       // 913
    unsigned char digest[64];    // 921
};

// One session record, kept on the heap by the session table.
struct CK_SESSION_OBJECT {
    CK_SESSION_HANDLE handle;
    CK_SLOT_ID slot;
    CK_STATE state;
    CK_FLAGS flags;
    CK_ULONG deviceError;
    CK_SESSION_DATA data;
    void* application;
    P11_KEY_IDENTITY key;  // the key the slot served when the session opened
    uint8_t keyKnown;      // key was read
};
#pragma pack(pop)

static_assert(sizeof(CK_SESSION_DATA) == 985, "operation data");
static_assert(offsetof(CK_SESSION_DATA, digestRunning) == 889 && offsetof(CK_SESSION_DATA, digestHandle) == 905 &&
                  offsetof(CK_SESSION_DATA, digest) == 921, "digest fields");

// Operation bits at byte 33 of the operation data, and the key index at byte 41.
enum : uint8_t { P11_OP_SIGN = 0x1, P11_OP_VERIFY = 0x2, P11_OP_VERIFY_RECOVER = 0x4 };
inline uint8_t& P11_OpBits(CK_SESSION_DATA& d) { return d.alg.onKey; }
inline uint8_t& P11_OpKeyIndex(CK_SESSION_DATA& d) { return d.alg.reserved1[4]; }
static_assert(offsetof(CK_DEVALG_DATA, reserved1) + 4 == 41, "key index of the running signature");
