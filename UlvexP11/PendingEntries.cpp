// Object, cipher, digest, signature and key-generation entries. They check what the module itself
// owns (initialisation, the session, the pointers they need) and answer CKR_FUNCTION_NOT_SUPPORTED
// until the token library's object and operation calls are bound.
#include "CCK_Session_List.h"
#include "P11Module.h"

namespace {
// Entries that start or manage state: initialisation first, then the session.
CK_RV Managed(CK_SESSION_HANDLE h) {
    // Tested before the table lookup, so a caller that has not initialised the module hears of
    // that and not of a bad handle.
    if (!g_Initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    return m_SessionList.Find(h) ? CKR_OK : CKR_SESSION_HANDLE_INVALID;
}
// Entries that continue an operation: the session only.
CK_RV Continued(CK_SESSION_HANDLE h) { return m_SessionList.Find(h) ? CKR_OK : CKR_SESSION_HANDLE_INVALID; }
}  // namespace

// Returns from the enclosing function, so it fits only where a CK_RV is returned. The do/while
// form makes it one statement that takes a semicolon, and the check is evaluated once.
#define P11_CHECKED(check) \
    do {                   \
        CK_RV rv_ = (check); \
        if (rv_ != CKR_OK) return rv_; \
    } while (0)

// Unlike its neighbours, this entry checks its pointers before initialisation, so a null phObject
// gives CKR_ARGUMENTS_BAD even in an uninitialised module. Once the pointers pass, the handle is
// set to 0, so a caller never reads an old value after a refusal.
extern "C" CK_RV C_CreateObject(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount,
                                CK_OBJECT_HANDLE_PTR phObject) {
    P11_ENTRY("C_CreateObject");
    if (!phObject || (!pTemplate && ulCount)) return CKR_ARGUMENTS_BAD;
    *phObject = 0;
    P11_CHECKED(Managed(hSession));
    return CKR_FUNCTION_NOT_SUPPORTED;
}

// The object handle is not looked at, so known and unknown handles get the same answer.
extern "C" CK_RV C_DestroyObject(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE) {
    P11_ENTRY("C_DestroyObject");
    P11_CHECKED(Managed(hSession));
    return CKR_FUNCTION_NOT_SUPPORTED;
}

extern "C" CK_RV C_GetObjectSize(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE, CK_ULONG_PTR pulSize) {
    P11_ENTRY("C_GetObjectSize");
    P11_CHECKED(Managed(hSession));
    // Comes after the session check, so a null pointer with an unknown session reports the
    // session. A valid pointer is not written to.
    if (!pulSize) return CKR_ARGUMENTS_BAD;
    return CKR_FUNCTION_NOT_SUPPORTED;
}

extern "C" CK_RV C_GetAttributeValue(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR pTemplate,
                                     CK_ULONG ulCount) {
    P11_ENTRY("C_GetAttributeValue");
    P11_CHECKED(Managed(hSession));
    // A null template is accepted with count 0 and refused with, say, count 3. The template's
    // lengths are left as the caller set them, so they hold no size information after this call.
    if (!pTemplate && ulCount) return CKR_ARGUMENTS_BAD;
    return CKR_FUNCTION_NOT_SUPPORTED;
}

extern "C" CK_RV C_SetAttributeValue(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR pTemplate,
                                     CK_ULONG ulCount) {
    P11_ENTRY("C_SetAttributeValue");
    P11_CHECKED(Managed(hSession));
    if (!pTemplate && ulCount) return CKR_ARGUMENTS_BAD;
    // Placed after the pointer test because the logger is handed ulCount entries to read.
    P11_LogAttrs("C_SetAttributeValue", pTemplate, ulCount);
    return CKR_FUNCTION_NOT_SUPPORTED;
}

// An empty template is valid, since PKCS#11 uses it to ask for all objects. No finder is opened
// here, so a call leaves no search behind that would need ending.
extern "C" CK_RV C_FindObjectsInit(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount) {
    P11_ENTRY("C_FindObjectsInit");
    P11_CHECKED(Managed(hSession));
    if (!pTemplate && ulCount) return CKR_ARGUMENTS_BAD;
    P11_LogAttrs("C_FindObjectsInit", pTemplate, ulCount);
    return CKR_FUNCTION_NOT_SUPPORTED;
}

// Uses the session-only check, so the initialisation count plays no part in the answer. The count
// behind pulObjectCount is not written; a caller has to test the return value before reading it.
extern "C" CK_RV C_FindObjects(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE_PTR, CK_ULONG,
                               CK_ULONG_PTR pulObjectCount) {
    P11_ENTRY("C_FindObjects Beginxxx");
    P11_CHECKED(Continued(hSession));
    if (!pulObjectCount) return CKR_ARGUMENTS_BAD;
    return CKR_FUNCTION_NOT_SUPPORTED;
}

// Answers that the function is not supported, not that no operation runs, which is what the
// continuing cipher, digest and signature entries say.
extern "C" CK_RV C_FindObjectsFinal(CK_SESSION_HANDLE hSession) {
    P11_ENTRY("C_FindObjectsFinal");
    P11_CHECKED(Continued(hSession));
    return CKR_FUNCTION_NOT_SUPPORTED;
}

// Defines a complete entry for operations that take a mechanism and a key. The order decides which
// error wins: C_SignInit with an unknown session and a null mechanism gives
// CKR_SESSION_HANDLE_INVALID. The key handle has no name because it is not examined, and #name
// turns the entry's name into its trace label.
#define P11_INIT_ENTRY(name)                                                                       \
    extern "C" CK_RV name(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE) { \
        P11_ENTRY(#name);                                                                          \
        P11_CHECKED(Managed(hSession));                                                            \
        if (!pMechanism) return CKR_ARGUMENTS_BAD;                                                 \
        return CKR_FUNCTION_NOT_SUPPORTED;                                                         \
    }
// Each use expands to a whole function definition, so no semicolon follows.
P11_INIT_ENTRY(C_EncryptInit)
P11_INIT_ENTRY(C_DecryptInit)
P11_INIT_ENTRY(C_SignInit)
P11_INIT_ENTRY(C_VerifyInit)

extern "C" CK_RV C_DigestInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism) {
    // Written out by hand because a digest takes no key, and the macro's signature has a key
    // handle as its third parameter.
    P11_ENTRY("C_DigestInit");
    P11_CHECKED(Managed(hSession));
    if (!pMechanism) return CKR_ARGUMENTS_BAD;
    return CKR_FUNCTION_NOT_SUPPORTED;
}

// Continuing entries: nothing is started by the Init entries yet, so a known session has no operation.
#define P11_CONTINUE_ENTRY(name, args, session)      \
    extern "C" CK_RV name args {                     \
        P11_ENTRY(#name);                            \
        P11_CHECKED(Continued(session));             \
        return CKR_OPERATION_NOT_INITIALIZED;        \
    }
// The parameter list stands in its own parentheses so that its commas do not split it into several
// macro arguments; the last argument repeats the name of the session parameter for the macro body.
// Buffers and lengths are unnamed and unchecked, so a null pointer still gives
// CKR_OPERATION_NOT_INITIALIZED.
P11_CONTINUE_ENTRY(C_Encrypt, (CK_SESSION_HANDLE h, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR), h)
P11_CONTINUE_ENTRY(C_EncryptUpdate, (CK_SESSION_HANDLE h, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR), h)
P11_CONTINUE_ENTRY(C_EncryptFinal, (CK_SESSION_HANDLE h, CK_BYTE_PTR, CK_ULONG_PTR), h)
P11_CONTINUE_ENTRY(C_Decrypt, (CK_SESSION_HANDLE h, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR), h)
P11_CONTINUE_ENTRY(C_DecryptUpdate, (CK_SESSION_HANDLE h, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR), h)
P11_CONTINUE_ENTRY(C_DecryptFinal, (CK_SESSION_HANDLE h, CK_BYTE_PTR, CK_ULONG_PTR), h)
P11_CONTINUE_ENTRY(C_Digest, (CK_SESSION_HANDLE h, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR), h)
P11_CONTINUE_ENTRY(C_DigestUpdate, (CK_SESSION_HANDLE h, CK_BYTE_PTR, CK_ULONG), h)
P11_CONTINUE_ENTRY(C_DigestFinal, (CK_SESSION_HANDLE h, CK_BYTE_PTR, CK_ULONG_PTR), h)
P11_CONTINUE_ENTRY(C_Sign, (CK_SESSION_HANDLE h, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR), h)
P11_CONTINUE_ENTRY(C_Verify, (CK_SESSION_HANDLE h, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG), h)
// Nothing ever starts a verify-recover operation.
P11_CONTINUE_ENTRY(C_VerifyRecover, (CK_SESSION_HANDLE h, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR), h)

extern "C" CK_RV C_VerifyRecoverInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE) {
    P11_ENTRY("C_VerifyRecoverInit");
    // Runs before any check, which is why a null mechanism has to be handled here and is traced as
    // 0.
    P11_LINE("Session=%08lX,Mechanism=%08lX", hSession, pMechanism ? pMechanism->mechanism : 0ul);
    P11_CHECKED(Managed(hSession));
    // No mechanism is accepted for verify-recover, so the answer is the same whatever pMechanism
    // holds, null included.
    return CKR_MECHANISM_INVALID;
}

extern "C" CK_RV C_GenerateKey(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_ATTRIBUTE_PTR pTemplate,
                               CK_ULONG ulCount, CK_OBJECT_HANDLE_PTR phKey) {
    P11_ENTRY("C_GenerateKey");
    P11_CHECKED(Managed(hSession));
    // One answer covers all pointer faults. phKey has to be given although no handle is written to
    // it.
    if (!pMechanism || !phKey || (!pTemplate && ulCount)) return CKR_ARGUMENTS_BAD;
    return CKR_FUNCTION_NOT_SUPPORTED;
}

extern "C" CK_RV C_GenerateKeyPair(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_ATTRIBUTE_PTR pPub,
                                   CK_ULONG nPub, CK_ATTRIBUTE_PTR pPri, CK_ULONG nPri, CK_OBJECT_HANDLE_PTR phPublicKey,
                                   CK_OBJECT_HANDLE_PTR phPrivateKey) {
    P11_ENTRY("C_GenerateKeyPair");
    P11_CHECKED(Managed(hSession));
    // Each template is judged with its own count: a null pPub with nPub 0 passes, while a null
    // pPri with nPri 2 is refused. Neither key handle is written.
    if (!pMechanism || !phPublicKey || !phPrivateKey || (!pPub && nPub) || (!pPri && nPri)) return CKR_ARGUMENTS_BAD;
    return CKR_FUNCTION_NOT_SUPPORTED;
}
