// Cipher, digest, signature and verification entries over the token library's engine, with the
// operation state kept in the session's operation data.
#include <cstring>
#include <new>

#include <openssl/crypto.h>

#include "SessionCheck.h"
#include "token/P11Token.h"

namespace {
// Only the mechanisms that get a branch of their own below. Symmetric has its own list, in which
// the two padded ones appear again by value.
enum : CK_MECHANISM_TYPE {
    kRsaPkcs = 0x1, kRsaX509 = 0x3, kDesCbcPad = 0x125, kDes3CbcPad = 0x136, kEcc = 0x1041,
};
// kKeyIndex lies in the range PKCS#11 leaves to vendors; the others are standard attribute types.
enum : CK_ATTRIBUTE_TYPE {
    kEncrypt = 0x104, kDecrypt = 0x105, kSign = 0x108, kVerify = 0x10A, kModulus = 0x120, kPublicExponent = 0x122,
    kPrivateExponent = 0x123, kKeyIndex = 0x80000002,
};

// Decides which mechanisms may start a decryption and which may use the update and final calls. A
// cipher missing from the set can still pass the init check for encryption but is then turned away
// by UpdateMechanismCheck.
bool Symmetric(CK_MECHANISM_TYPE m) {
    static const CK_MECHANISM_TYPE set[] = {0x101, 0x102, 0x111, 0x121, 0x122, 0x125, 0x132, 0x133, 0x136,
                                            0x80110001, 0x80110002, 0x80110101, 0x80110102,
                                            0x80120001, 0x80120002, 0x80120101, 0x80120102};
    for (CK_MECHANISM_TYPE t : set)
        if (t == m) return true;
    return false;
}

// Flags of a mechanism from the token library's table; false when it has none of them.
CK_RV MechanismHas(CK_SLOT_ID slot, CK_MECHANISM_TYPE type, CK_FLAGS flag, bool unknownFails) {
    uint64_t row[3] = {};
    const uint32_t status = P11_TOKEN_GetMechanismInfo(static_cast<uint32_t>(slot), type, row);
    // With unknownFails the caller gets the library's own error, converted; without it a failed
    // lookup looks the same as a mechanism that lacks the flag. Ciphers ask for the first, digests
    // and signatures for the second.
    if (status != 0) return unknownFails ? X_ErrToP11ErrConvert(status) : CKR_MECHANISM_INVALID;
    return (row[2] & flag) ? CKR_OK : CKR_MECHANISM_INVALID;
}

// One byte attribute of a token-library object; false when it cannot be read.
bool ReadByte(CK_OBJECT_HANDLE key, CK_ATTRIBUTE_TYPE type, CK_BYTE* out) {
    // The length of 1 limits the read to the single byte behind out, which is zeroed first so that
    // a caller ignoring the result reads a failure as 0.
    CK_ATTRIBUTE a{type, out, 1};
    *out = 0;
    return P11_TOKEN_GetAttribute(key, &a, 1) == 0;
}

// Wipes the whole 1024-byte allocation, not just the used lengths. Setting the pointer to null
// matters because closing the session frees a blob that is still attached.
void FreeBlob(CK_SESSION_DATA& d) {
    if (!d.alg.softKey) return;
    OPENSSL_cleanse(d.alg.softKey, 1024);
    delete[] d.alg.softKey;
    d.alg.softKey = nullptr;
}

// Copies in host byte order and needs no alignment of p.
void Put32(unsigned char* p, uint32_t v) { std::memcpy(p, &v, 4); }
}  // namespace

// The software key of a key object without a key pair inside the key: "ME 4" (private) or "ME 3".
CK_RV X1_SoftKey_Init(CK_OBJECT_HANDLE hKey, int isPrivate, unsigned char** ppBlob) {
    // One block holds everything: a 4-byte tag, three 32-bit lengths at offsets 4, 8 and 12, then
    // 256 bytes each for the modulus at 256, the public exponent at 512 and the private exponent
    // at 768. The caller owns it and must wipe and free it as FreeBlob does; on failure ppBlob is
    // not written.
    auto* blob = new (std::nothrow) unsigned char[1024];
    if (!blob) return CKR_HOST_MEMORY;
    // Header bytes 16 to 255, unused value tails and, for a public key, the private exponent area
    // would otherwise hold old heap contents.
    std::memset(blob, 0, 1024);
    // The attributes point into the block, so the library writes the values straight to their
    // places and no second copy of the private exponent has to be wiped.
    CK_ATTRIBUTE parts[3] = {{kModulus, blob + 256, 256}, {kPublicExponent, blob + 512, 256},
                             {kPrivateExponent, blob + 768, 256}};
    const uint32_t status = P11_TOKEN_GetAttribute(hKey, parts, isPrivate ? 3u : 2u);
    if (status != 0) {
        // A read that failed partway may already have delivered key bytes, so the block is wiped
        // before it is freed.
        OPENSSL_cleanse(blob, 1024);
        delete[] blob;
        return X_ErrToP11ErrConvert(status);
    }
    std::memcpy(blob, isPrivate ? "ME 4" : "ME 3", 4);
    // These are the lengths the library reported, not the room offered: a 2048-bit modulus gives
    // 256, a public exponent of 65537 may take just 3 bytes.
    Put32(blob + 4, static_cast<uint32_t>(parts[0].ulValueLen));
    Put32(blob + 8, static_cast<uint32_t>(parts[1].ulValueLen));
    // A public blob states the full 256 bytes here although no private exponent was read and that
    // area is zero.
    Put32(blob + 12, isPrivate ? static_cast<uint32_t>(parts[2].ulValueLen) : 256u);
    *ppBlob = blob;
    return CKR_OK;
}

// ---- ciphers

namespace {
// Shared start of both directions. Session, mechanism and key are checked in that order before the
// library is called, so a refusal up to that point leaves the session's operation data as it was.
CK_RV CipherInit(const char* name, CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey,
                 bool encrypt) {
    P11_LINE(" Session=%08lX, Mechanism=%08lX, Object=%08lX", hSession, pMechanism ? pMechanism->mechanism : 0ul, hKey);
    CK_SESSION_OBJECT* s;
    P11_RETURN_IF(P11_ManagedSession(hSession, &s));
    if (!pMechanism) return CKR_ARGUMENTS_BAD;
    P11_RETURN_IF(MechanismHas(s->slot, pMechanism->mechanism, encrypt ? CKF_ENCRYPT : CKF_DECRYPT, true));
    // Only decryption needs the private or secret half of a key, so encryption skips this check.
    if (!encrypt) P11_RETURN_IF(P11_PrivateKeyUsable(s, hKey));
    // The token library decrypts nothing with a key pair through these entries (its decryption
    // calls answer "not supported"): such a decryption is refused before it starts, not after.
    if (!encrypt && !Symmetric(pMechanism->mechanism)) return CKR_MECHANISM_INVALID;
    CK_BYTE allowed;
    // The directions report an unreadable flag differently: encryption asks for the library's
    // status and returns that, while decryption goes on with allowed at 0 and answers
    // CKR_KEY_FUNCTION_NOT_PERMITTED.
    if (!ReadByte(hKey, encrypt ? kEncrypt : kDecrypt, &allowed) && encrypt) {
        CK_ATTRIBUTE a{kEncrypt, &allowed, 1};
        return X_ErrToP11ErrConvert(P11_TOKEN_GetAttribute(hKey, &a, 1));
    }
    if (!allowed) return CKR_KEY_FUNCTION_NOT_PERMITTED;
    const uint32_t status = encrypt ? P11_TOKEN_EncryptInit(&s->data.alg, pMechanism, hKey)
                                    : P11_TOKEN_DecryptInit(&s->data.alg, pMechanism, hKey);
    // Set after the init call, so it holds whatever that call wrote into alg.
    s->data.alg.slot = s->slot;
    CK_RV rv = X_ErrToP11ErrConvert(status);
    P11_LINE("%s rv=%08lx\n", name, rv);
    return rv;
}

// Multi-part calls work for symmetric ciphers alone; the two RSA mechanisms get
// CKR_FUNCTION_FAILED, the rest CKR_MECHANISM_INVALID. A fresh session has mechanism 0, which is
// in neither group, so C_EncryptUpdate before any init answers CKR_MECHANISM_INVALID.
CK_RV UpdateMechanismCheck(const CK_SESSION_DATA& d) {
    const CK_MECHANISM_TYPE m = d.alg.mechanism.mechanism;
    if (Symmetric(m)) return CKR_OK;
    if (m == kRsaPkcs || m == kRsaX509) return CKR_FUNCTION_FAILED;
    return CKR_MECHANISM_INVALID;
}
}  // namespace

extern "C" CK_RV C_EncryptInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
    P11_ENTRY("C_EncryptInit");
    return CipherInit("C_EncryptInit", hSession, pMechanism, hKey, true);
}

extern "C" CK_RV C_DecryptInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
    P11_ENTRY("C_DecryptInit");
    return CipherInit("C_DecryptInit", hSession, pMechanism, hKey, false);
}

// Runs one update and one final call back to back and returns their joined output. Unlike the
// multi-part entries it also lets kRsaPkcs and kEcc through.
extern "C" CK_RV C_Encrypt(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pEncryptedData,
                           CK_ULONG_PTR pulEncryptedDataLen) {
    P11_ENTRY("C_Encrypt");
    P11_LINE("Session=%08lX", hSession);
    CK_SESSION_OBJECT* s;
    P11_RETURN_IF(P11_ContinuedSession(hSession, &s));
    CK_SESSION_DATA& d = s->data;
    if (!d.alg.initialised) return CKR_OPERATION_NOT_INITIALIZED;
    if (!pulEncryptedDataLen || (!pData && ulDataLen)) return CKR_ARGUMENTS_BAD;
    const CK_MECHANISM_TYPE m = d.alg.mechanism.mechanism;
    if (!Symmetric(m) && m != kRsaPkcs && m != kEcc) return CKR_MECHANISM_INVALID;
    if (!pEncryptedData) {
        // A size query runs nothing: padded mechanisms need the whole final block as well.
        if (m == kDesCbcPad || m == kDes3CbcPad) {
            *pulEncryptedDataLen = (ulDataLen / 8 + 1) * 8;
            return CKR_OK;
        }
        // Other mechanisms leave the answer to the library by passing no output buffer; the final
        // call is not made on this path.
        CK_RV rv = X_ErrToP11ErrConvert(
            P11_TOKEN_EncryptUpdate(&d.alg, pData, ulDataLen, nullptr, pulEncryptedDataLen));
        P11_LINE("C_Encrypt rv=%08lx\n", rv);
        return rv;
    }
    // The caller's length is kept apart because the update call overwrites its own copy with the
    // bytes written. The caller's variable changes only once both steps succeeded.
    const CK_ULONG capacity = *pulEncryptedDataLen;
    CK_ULONG updated = capacity;
    CK_RV rv = X_ErrToP11ErrConvert(P11_TOKEN_EncryptUpdate(&d.alg, pData, ulDataLen, pEncryptedData, &updated));
    if (rv != CKR_OK) return rv;
    // The final call may use only what the update left: of 32 bytes with 24 written, 8 remain. The
    // comparison keeps the unsigned subtraction from wrapping to a huge size.
    CK_ULONG last = updated <= capacity ? capacity - updated : 0;
    rv = X_ErrToP11ErrConvert(P11_TOKEN_EncryptFinal(&d.alg, pEncryptedData + updated, &last));
    P11_LINE("C_Encrypt rv=%08lx\n", rv);
    if (rv != CKR_OK) return rv;
    *pulEncryptedDataLen = updated + last;
    return CKR_OK;
}

extern "C" CK_RV C_EncryptUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen,
                                 CK_BYTE_PTR pEncryptedPart, CK_ULONG_PTR pulEncryptedPartLen) {
    P11_ENTRY("C_EncryptUpdate");
    CK_SESSION_OBJECT* s;
    P11_RETURN_IF(P11_ContinuedSession(hSession, &s));
    P11_RETURN_IF(UpdateMechanismCheck(s->data));
    if (!pulEncryptedPartLen || (!pPart && ulPartLen)) return CKR_ARGUMENTS_BAD;
    CK_RV rv = X_ErrToP11ErrConvert(
        P11_TOKEN_EncryptUpdate(&s->data.alg, pPart, ulPartLen, pEncryptedPart, pulEncryptedPartLen));
    if (rv == CKR_OK) P11_LINE("C_EncryptUpdate rv=%08x\n", 0);
    return rv;
}

extern "C" CK_RV C_EncryptFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pLastEncryptedPart,
                                CK_ULONG_PTR pulLastEncryptedPartLen) {
    P11_ENTRY("C_EncryptFinal");
    CK_SESSION_OBJECT* s;
    P11_RETURN_IF(P11_ContinuedSession(hSession, &s));
    // Tested before the mechanism, so a final call without a running operation gets the more
    // telling error.
    if (!s->data.alg.initialised) return CKR_OPERATION_NOT_INITIALIZED;
    P11_RETURN_IF(UpdateMechanismCheck(s->data));
    if (!pulLastEncryptedPartLen) return CKR_ARGUMENTS_BAD;
    CK_RV rv = X_ErrToP11ErrConvert(
        P11_TOKEN_EncryptFinal(&s->data.alg, pLastEncryptedPart, pulLastEncryptedPartLen));
    P11_LINE("C_EncryptFinal rv=%08lx\n", rv);
    return rv;
}

// Decryption: the token library's engine does not decrypt, so these answer CKR_FUNCTION_NOT_SUPPORTED
// after the module's own checks.
#define P11_DECRYPT_ENTRY(name, args, session, needsInit)                        \
    extern "C" CK_RV name args {                                                 \
        P11_ENTRY(#name);                                                        \
        CK_SESSION_OBJECT* s;                                                    \
        P11_RETURN_IF(P11_ContinuedSession(session, &s));                        \
        if (needsInit && !s->data.alg.initialised) return CKR_OPERATION_NOT_INITIALIZED; \
        if (needsInit == 2 && !Symmetric(s->data.alg.mechanism.mechanism) &&     \
            s->data.alg.mechanism.mechanism != kRsaPkcs && s->data.alg.mechanism.mechanism != kEcc) \
            return CKR_MECHANISM_INVALID;                                        \
        if (needsInit != 2) P11_RETURN_IF(UpdateMechanismCheck(s->data));        \
        CK_RV rv = CKR_FUNCTION_NOT_SUPPORTED;                                   \
        P11_LINE(#name " rv=%08lx\n", rv);                                       \
        return rv;                                                               \
    }
// The last argument picks the checks: 2 wants a started operation and admits RSA PKCS and kEcc
// besides the symmetric set, 1 wants a started operation and applies the multi-part rule, 0
// applies that rule alone. With kRsaPkcs set and the operation started, C_Decrypt thus answers
// CKR_FUNCTION_NOT_SUPPORTED but C_DecryptFinal CKR_FUNCTION_FAILED. None of them looks at the
// buffers or ends the operation, so its state stays attached to the session.
P11_DECRYPT_ENTRY(C_Decrypt, (CK_SESSION_HANDLE h, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR), h, 2)
P11_DECRYPT_ENTRY(C_DecryptUpdate, (CK_SESSION_HANDLE h, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR), h, 0)
P11_DECRYPT_ENTRY(C_DecryptFinal, (CK_SESSION_HANDLE h, CK_BYTE_PTR, CK_ULONG_PTR), h, 1)

// ---- digests

extern "C" CK_RV C_DigestInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism) {
    P11_ENTRY("C_DigestInit");
    P11_LINE("Session=%08lX, Mechanism=%08lX", hSession, pMechanism ? pMechanism->mechanism : 0ul);
    CK_SESSION_OBJECT* s;
    P11_RETURN_IF(P11_ManagedSession(hSession, &s));
    if (!pMechanism) return CKR_ARGUMENTS_BAD;
    P11_RETURN_IF(MechanismHas(s->slot, pMechanism->mechanism, CKF_DIGEST, false));
    CK_SESSION_DATA& d = s->data;
    OSSL_DIGEST_CTX* handle = nullptr;  // the record is packed: the handle is written through an aligned local
    CK_RV rv = X_ErrToP11ErrConvert(
        P11_TOKEN_DigestInit(static_cast<uint32_t>(s->slot), &handle, pMechanism->mechanism));
    P11_LINE("C_DigestInit rv=%08lx\n", rv);
    if (rv != CKR_OK) return rv;
    // Written only after the library accepted the mechanism, so a failed init leaves the session's
    // digest fields alone. Clearing digestDone makes the next result call compute afresh instead
    // of returning the previous digest.
    d.digestHandle = handle;
    d.digestRunning = 1;
    d.digestDone = 0;
    d.digestLength = 0;
    return CKR_OK;
}

namespace {
// Computes the digest once and keeps it in the session until it is delivered. Asking with a null
// buffer or one that is too small returns the length and leaves the operation running, so the next
// call can fetch the same bytes. For a 32-byte digest: a null query sets 32, a 16-byte buffer gets
// CKR_BUFFER_TOO_SMALL and 32, a 32-byte buffer gets the digest and ends the operation.
template <class Compute>
CK_RV DigestResult(CK_SESSION_DATA& d, CK_BYTE_PTR pDigest, CK_ULONG_PTR pulDigestLen, Compute compute) {
    if (!d.digestRunning) return CKR_OPERATION_NOT_INITIALIZED;
    if (!pulDigestLen) return CKR_ARGUMENTS_BAD;
    if (!d.digestDone) {
        d.digestLength = sizeof d.digest;
        // The library writes the length through a pointer, so it gets an aligned local instead of
        // the packed field.
        uint64_t length = d.digestLength;
        CK_RV rv = X_ErrToP11ErrConvert(compute(d.digest, &length));
        if (rv != CKR_OK) return rv;
        // The stored length never exceeds the array, as the copy to the caller below relies on it.
        d.digestLength = length > sizeof d.digest ? sizeof d.digest : length;
        d.digestDone = 1;
    }
    if (!pDigest) {
        *pulDigestLen = d.digestLength;
        return CKR_OK;
    }
    if (*pulDigestLen < d.digestLength) {
        *pulDigestLen = d.digestLength;
        return CKR_BUFFER_TOO_SMALL;
    }
    std::memcpy(pDigest, d.digest, d.digestLength);
    *pulDigestLen = d.digestLength;
    // Only delivery ends the operation; a further call then answers CKR_OPERATION_NOT_INITIALIZED.
    d.digestRunning = 0;
    return CKR_OK;
}
}  // namespace

extern "C" CK_RV C_Digest(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pDigest,
                          CK_ULONG_PTR pulDigestLen) {
    P11_ENTRY("C_Digest");
    P11_LINE("Session=%08lXX", hSession);
    CK_SESSION_OBJECT* s;
    P11_RETURN_IF(P11_ContinuedSession(hSession, &s));
    // The library takes a 32-bit length; without this limit a length of 0x100000000 would be cut
    // to 0 and the wrong data hashed.
    if ((!pData && ulDataLen) || ulDataLen > 0xFFFFFFFFu) return CKR_ARGUMENTS_BAD;
    CK_SESSION_DATA& d = s->data;
    // The lambda runs only while no result is stored, so a call that follows a size query returns
    // the digest of the data given with that query, whatever pData now holds.
    CK_RV rv = DigestResult(d, pDigest, pulDigestLen, [&](uint8_t* out, uint64_t* length) {
        return P11_TOKEN_Digest(static_cast<uint32_t>(s->slot), d.digestHandle, pData,
                          static_cast<uint32_t>(ulDataLen), out, length);
    });
    P11_LINE("C_Digest rv=%08lx\n", rv);
    return rv;
}

extern "C" CK_RV C_DigestUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen) {
    P11_ENTRY("C_DigestUpdate");
    P11_LINE("Session=%08lXX", hSession);
    CK_SESSION_OBJECT* s;
    P11_RETURN_IF(P11_ContinuedSession(hSession, &s));
    CK_SESSION_DATA& d = s->data;
    // Once a result is stored, even through a size query to C_DigestFinal, more data could no
    // longer change it, so updates are refused.
    if (!d.digestRunning || d.digestDone) return CKR_OPERATION_NOT_INITIALIZED;
    if ((!pPart && ulPartLen) || ulPartLen > 0xFFFFFFFFu) return CKR_ARGUMENTS_BAD;
    CK_RV rv = X_ErrToP11ErrConvert(P11_TOKEN_DigestUpdate(static_cast<uint32_t>(s->slot), d.digestHandle,
                                               pPart, static_cast<uint32_t>(ulPartLen)));
    P11_LINE("C_DigestUpdate rv=0x%08lx\n", rv);
    return rv;
}

extern "C" CK_RV C_DigestFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pDigest, CK_ULONG_PTR pulDigestLen) {
    P11_ENTRY("C_DigestFinal");
    P11_LINE("Session=0x%08lXX", hSession);
    CK_SESSION_OBJECT* s;
    P11_RETURN_IF(P11_ContinuedSession(hSession, &s));
    CK_SESSION_DATA& d = s->data;
    // The handle is given up as soon as the library's final call returns, whatever its status.
    // After a success, repeated calls are served from the stored digest and do not need it.
    CK_RV rv = DigestResult(d, pDigest, pulDigestLen, [&](uint8_t* out, uint64_t* length) {
        const uint32_t status = P11_TOKEN_DigestFinal(static_cast<uint32_t>(s->slot), d.digestHandle, out, length);
        d.digestHandle = nullptr;
        return status;
    });
    P11_LINE("C_DigestFinal rv=0x%08lx\n", rv);
    return rv;
}

// ---- signatures and verification

namespace {
// Common start of signing and verifying. It makes no signature call to the library: it checks the
// key and records mechanism, key index and, where needed, a software key for C_Sign or C_Verify to
// use.
CK_RV SignatureInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey, bool signing) {
    CK_SESSION_OBJECT* s;
    P11_RETURN_IF(P11_ManagedSession(hSession, &s));
    if (!pMechanism) return CKR_ARGUMENTS_BAD;
    P11_RETURN_IF(MechanismHas(s->slot, pMechanism->mechanism, signing ? CKF_SIGN : CKF_VERIFY, false));
    CK_BYTE allowed;
    // Unlike for ciphers, a usage flag that cannot be read counts as not permitted in both
    // directions.
    if (!ReadByte(hKey, signing ? kSign : kVerify, &allowed) || !allowed) return CKR_KEY_FUNCTION_NOT_PERMITTED;
    if (signing) P11_RETURN_IF(P11_PrivateKeyUsable(s, hKey));
    CK_BYTE keyIndex;
    // The result may be ignored because a failed read leaves 0, the same value as a key without a
    // pair inside the key, which takes the software path.
    ReadByte(hKey, kKeyIndex, &keyIndex);
    CK_SESSION_DATA& d = s->data;
    if (keyIndex == 0) {
        unsigned char* blob = nullptr;
        // The new blob is built before the old one is freed, so a failure here leaves the
        // session's earlier blob in place.
        P11_RETURN_IF(X1_SoftKey_Init(hKey, signing ? 1 : 0, &blob));
        FreeBlob(d);  // a blob of an earlier unfinished operation is not kept
        d.alg.softKey = blob;
    }
    // From here on nothing can fail, so the operation is recorded as a whole or not at all.
    d.alg.mechanism.mechanism = pMechanism->mechanism;
    P11_OpKeyIndex(d) = keyIndex;
    // The bit is added and the other one kept, but both operations share the mechanism, key index
    // and blob fields.
    P11_OpBits(d) |= signing ? P11_OP_SIGN : P11_OP_VERIFY;
    // C_Sign addresses the key by its handle; C_Verify works from the key index and the blob and
    // needs none.
    if (signing) d.alg.keyHandle = hKey;
    return CKR_OK;
}
}  // namespace

extern "C" CK_RV C_SignInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
    P11_ENTRY("C_SignInit");
    P11_LINE("Session=%08lXX, Mechanism=%08lX", hSession, pMechanism ? pMechanism->mechanism : 0ul);
    CK_RV rv = SignatureInit(hSession, pMechanism, hKey, true);
    P11_LINE("C_SignInit rv=0x%08lx\n", rv);
    return rv;
}

extern "C" CK_RV C_VerifyInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey) {
    P11_ENTRY("C_VerifyInit");
    P11_LINE("Session=%08lX, Mechanism=%08lX", hSession, pMechanism ? pMechanism->mechanism : 0ul);
    CK_RV rv = SignatureInit(hSession, pMechanism, hKey, false);
    P11_LINE("C_VerifyInit rv=%08lx\n", rv);
    return rv;
}

// Signs in one call, and ends the operation only when a signature was delivered.
extern "C" CK_RV C_Sign(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
                        CK_ULONG_PTR pulSignatureLen) {
    P11_ENTRY("C_Sign");
    CK_SESSION_OBJECT* s;
    P11_RETURN_IF(P11_ContinuedSession(hSession, &s));
    CK_SESSION_DATA& d = s->data;
    if (!(P11_OpBits(d) & P11_OP_SIGN)) return CKR_OPERATION_NOT_INITIALIZED;
    if (!pulSignatureLen || (!pData && ulDataLen)) return CKR_ARGUMENTS_BAD;
    P11_LINE("Session=%08lX, ulDataLen=%lu *pulSignatureLen = %lu", hSession, ulDataLen, *pulSignatureLen);
    P11_LINE("mechanism = %lu pBlockAlg->ulKeyLen = %lu\n", d.alg.mechanism.mechanism, d.alg.keyLength);
    // kEcc is left out because its signature length does not follow from a modulus; its size query
    // goes to the library with a null buffer.
    if (!pSignature && d.alg.mechanism.mechanism != kEcc) {
        // A size query answers the modulus length; the key does not sign for it.
        CK_ATTRIBUTE modulus{kModulus, nullptr, 0};
        // Asking with a null pValue returns just the length, 256 for a 2048-bit key. Keys without
        // an index, and answers of 0 or ~0ul (the PKCS#11 mark for unavailable), fall through to
        // the library call.
        if (P11_OpKeyIndex(d) && P11_TOKEN_GetAttribute(d.alg.keyHandle, &modulus, 1) == 0 &&
            modulus.ulValueLen && modulus.ulValueLen != ~0ul) {
            *pulSignatureLen = modulus.ulValueLen;
            return CKR_OK;
        }
    }
    P11_RETURN_IF(P11_SessionKeyHere(s));
    CK_MECHANISM mechanism = d.alg.mechanism;  // an aligned copy of the packed field
    CK_RV rv = X_ErrToP11ErrConvert(P11_TOKEN_Sign(d.alg.keyHandle, &mechanism, pData, ulDataLen,
                                               pSignature, pulSignatureLen));
    if (rv == CKR_USER_NOT_LOGGED_IN) P11_UserStateStillHolds(s);
    // A size query or an error, such as a buffer that is too small, keeps the sign bit and the
    // blob, so the caller can call again without a new C_SignInit.
    if (pSignature && rv == CKR_OK) {
        P11_OpBits(d) &= static_cast<uint8_t>(~P11_OP_SIGN);
        P11_OpKeyIndex(d) = 0;
        FreeBlob(d);
    }
    P11_LINE(" pulSignatureLen = %lu\n", *pulSignatureLen);
    P11_LINE("C_Sign rv=0x%08lx\n", rv);
    return rv;
}

// Once a verification has been started, one call ends it, whatever the outcome.
extern "C" CK_RV C_Verify(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,
                          CK_ULONG ulSignatureLen) {
    P11_ENTRY("C_Verify");
    P11_LINE("Session=%08lX,", hSession);
    CK_SESSION_OBJECT* s;
    P11_RETURN_IF(P11_ContinuedSession(hSession, &s));
    CK_SESSION_DATA& d = s->data;
    if (!(P11_OpBits(d) & P11_OP_VERIFY)) return CKR_OPERATION_NOT_INITIALIZED;
    CK_RV rv;
    // The library gets an aligned copy here too, as in C_Sign.
    CK_MECHANISM mechanism = d.alg.mechanism;
    // Bad arguments set rv instead of returning, so that the cleanup below still runs. The
    // signature length is limited because the library takes it as 32 bits.
    if ((!pData && ulDataLen) || !pSignature || ulSignatureLen > 0xFFFFFFFFu)
        rv = CKR_ARGUMENTS_BAD;
    else
        rv = X_ErrToP11ErrConvert(P11_TOKEN_Verify(static_cast<uint32_t>(s->slot), P11_OpKeyIndex(d),
                                             d.alg.softKey, &mechanism, pSignature,
                                             static_cast<uint32_t>(ulSignatureLen), pData, ulDataLen));
    // No size query exists for verifying, so there is nothing to repeat: a second call without
    // C_VerifyInit answers CKR_OPERATION_NOT_INITIALIZED.
    P11_OpBits(d) &= static_cast<uint8_t>(~P11_OP_VERIFY);
    P11_OpKeyIndex(d) = 0;
    FreeBlob(d);
    P11_LINE("C_Verify rv=%08lx\n", rv);
    return rv;
}

extern "C" CK_RV C_VerifyRecoverInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE) {
    P11_ENTRY("C_VerifyRecoverInit");
    P11_LINE("Session=%08lX,Mechanism=%08lX", hSession, pMechanism ? pMechanism->mechanism : 0ul);
    CK_SESSION_OBJECT* s;
    // The session check comes first, so a bad session is reported as such before the mechanism is
    // refused; no mechanism is accepted here.
    P11_RETURN_IF(P11_ManagedSession(hSession, &s));
    return CKR_MECHANISM_INVALID;
}

extern "C" CK_RV C_VerifyRecover(CK_SESSION_HANDLE hSession, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR) {
    P11_ENTRY("C_VerifyRecover");
    CK_SESSION_OBJECT* s;
    P11_RETURN_IF(P11_ContinuedSession(hSession, &s));
    return CKR_OPERATION_NOT_INITIALIZED;  // nothing starts a verify-recover operation
}
