// Entries with a fixed answer, the operation-state pair and the key-wrapping entries.
#include "CCK_Session_List.h"
#include "P11Module.h"

// Defines a whole entry whose parameters have no names because none is read. Even an invalid
// session handle or a null pointer gets CKR_FUNCTION_NOT_SUPPORTED, and output parameters are left
// as the caller set them. The #name operator turns the entry's name into the string given to
// P11_ENTRY.
#define P11_FIXED_ENTRY(name, args)             \
    extern "C" CK_RV name args {                \
        P11_ENTRY(#name);                       \
        return CKR_FUNCTION_NOT_SUPPORTED;      \
    }

// The inner parentheses keep the parameter list's commas together, so that it reaches the macro as
// one argument.
P11_FIXED_ENTRY(C_CopyObject, (CK_SESSION_HANDLE, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR))
P11_FIXED_ENTRY(C_DigestKey, (CK_SESSION_HANDLE, CK_OBJECT_HANDLE))
P11_FIXED_ENTRY(C_SignUpdate, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG))
P11_FIXED_ENTRY(C_SignFinal, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR))
P11_FIXED_ENTRY(C_SignRecoverInit, (CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE))
P11_FIXED_ENTRY(C_SignRecover, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR))
P11_FIXED_ENTRY(C_VerifyUpdate, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG))
P11_FIXED_ENTRY(C_VerifyFinal, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG))
P11_FIXED_ENTRY(C_DigestEncryptUpdate, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR))
P11_FIXED_ENTRY(C_DecryptDigestUpdate, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR))
P11_FIXED_ENTRY(C_SignEncryptUpdate, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR))
P11_FIXED_ENTRY(C_DecryptVerifyUpdate, (CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR, CK_ULONG_PTR))
P11_FIXED_ENTRY(C_DeriveKey, (CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG,
                              CK_OBJECT_HANDLE_PTR))
P11_FIXED_ENTRY(C_GetFunctionStatus, (CK_SESSION_HANDLE))
P11_FIXED_ENTRY(C_CancelFunction, (CK_SESSION_HANDLE))

extern "C" CK_RV C_GetOperationState(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR pulOperationStateLen) {
    P11_ENTRY("C_GetOperationState");
    // Only the length pointer is needed: the session is not looked up, the length is set to 1 for
    // each call that gets this far, and the buffer is not written.
    if (!pulOperationStateLen) return CKR_ARGUMENTS_BAD;
    *pulOperationStateLen = 1;
    return CKR_OK;
}

extern "C" CK_RV C_SetOperationState(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_OBJECT_HANDLE, CK_OBJECT_HANDLE) {
    P11_ENTRY("C_SetOperationState");
    return CKR_OK;
}

// Arguments are judged before the session, and the session before the refusal: a null length
// pointer with an unknown session gives CKR_ARGUMENTS_BAD. The length itself is not written.
extern "C" CK_RV C_WrapKey(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR, CK_OBJECT_HANDLE, CK_OBJECT_HANDLE,
                           CK_BYTE_PTR, CK_ULONG_PTR pulWrappedKeyLen) {
    P11_ENTRY("C_WrapKey");
    if (!pulWrappedKeyLen) return CKR_ARGUMENTS_BAD;
    if (!m_SessionList.Find(hSession)) return CKR_SESSION_HANDLE_INVALID;
    return CKR_FUNCTION_NOT_SUPPORTED;
}

extern "C" CK_RV C_UnwrapKey(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR, CK_OBJECT_HANDLE hUnwrappingKey,
                             CK_BYTE_PTR pWrappedKey, CK_ULONG, CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR phKey) {
    P11_ENTRY("C_UnwrapKey ");
    // Logged ahead of the checks, so that refused calls show their handle too.
    P11_LINE(" hUnwrappingKey  =%lX", hUnwrappingKey);
    // The template and mechanism are not examined, and *phKey keeps its old value on each path.
    if (!pWrappedKey || !phKey) return CKR_ARGUMENTS_BAD;
    if (!m_SessionList.Find(hSession)) return CKR_SESSION_HANDLE_INVALID;
    return CKR_FUNCTION_NOT_SUPPORTED;
}
