// Object entries: forwarded to the token library's object cache after the module's session checks.
#include <vector>

#include "SessionCheck.h"
#include "SessionSearch.h"
#include "token/P11Token.h"

// Both answers start false, so an absent attribute, a null value or a zero length reads as false.
// If a type occurs twice, the last one wins. Only the first byte of a value is tested: 00 01
// counts as false. A null template is accepted with any count.
void P11_ScanTokenPrivate(const CK_ATTRIBUTE* pTemplate, CK_ULONG count, bool* token, bool* isPrivate) {
    *token = *isPrivate = false;
    for (CK_ULONG i = 0; pTemplate && i < count; ++i) {
        const CK_ATTRIBUTE& a = pTemplate[i];
        const bool on = a.pValue && a.ulValueLen && *static_cast<const CK_BYTE*>(a.pValue);
        if (a.type == 0x1) *token = on;
        if (a.type == 0x2) *isPrivate = on;
    }
}

namespace {
// Handles of the token library's cache below this bit are objects stored on the key.
constexpr CK_OBJECT_HANDLE kCachedOnly = 0x80000000;
}

// The output handle is cleared once the arguments pass, so a refusal by the session, state or key
// check leaves 0 there rather than a stale handle.
extern "C" CK_RV C_CreateObject(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount,
                                CK_OBJECT_HANDLE_PTR phObject) {
    P11_ENTRY("C_CreateObject");
    if (!phObject || (!pTemplate && ulCount)) return CKR_ARGUMENTS_BAD;
    *phObject = 0;
    CK_SESSION_OBJECT* s;
    P11_RETURN_IF(P11_ManagedSession(hSession, &s));
    P11_LogAttrs("C_CreateObject", pTemplate, ulCount);
    bool token, isPrivate;
    P11_ScanTokenPrivate(pTemplate, ulCount, &token, &isPrivate);
    // The template's two flags are weighed against the session state. A public token object (token
    // true, private false) is refused in both read-only states but passes in a read-write public
    // session, where only a private object is refused. States not listed, such as a read-write
    // user session, carry no limit here.
    switch (s->state) {
    case CKS_RO_PUBLIC_SESSION:
        if (token || isPrivate) return CKR_SESSION_READ_ONLY;
        break;
    case CKS_RO_USER_FUNCTIONS:
        if (token) return CKR_SESSION_READ_ONLY;
        break;
    case CKS_RW_PUBLIC_SESSION: case CKS_RW_SO_FUNCTIONS:
        if (isPrivate) return CKR_USER_NOT_LOGGED_IN;
        break;
    default:
        break;
    }
    P11_RETURN_IF(P11_SessionKeyHere(s));
    CK_RV rv = X_ErrToP11ErrConvert(
        P11_TOKEN_CreateObjcet(static_cast<uint32_t>(s->slot), hSession, pTemplate, ulCount, phObject));
    P11_LINE("C_CreateObject rv=%08lx\n", rv);
    return rv;
}

extern "C" CK_RV C_DestroyObject(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject) {
    P11_ENTRY("C_DestroyObject");
    P11_LINE("hObject=0x%08lx,Session=%08lX", hObject, hSession);
    CK_SESSION_OBJECT* s;
    P11_RETURN_IF(P11_ManagedSession(hSession, &s));
    // Only reuse sessions delete; any other answers so instead of reporting a deletion it did not make.
    if (!(s->flags & CKF_REUSE_SESSION)) return CKR_ACTION_PROHIBITED;
    // The token library gets only the object handle, so the session serves purely as the gate
    // passed above.
    CK_RV rv = X_ErrToP11ErrConvert(P11_TOKEN_DeleteObject(hObject));
    P11_LINE("C_DestroyObject rv=%08lx\n", rv);
    return rv;
}

extern "C" CK_RV C_GetObjectSize(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ULONG_PTR pulSize) {
    P11_ENTRY("C_GetObjectSize");
    CK_SESSION_OBJECT* s;
    P11_RETURN_IF(P11_ManagedSession(hSession, &s));
    // The session is checked first, so a bad handle together with a null pointer reports the
    // session error.
    if (!pulSize) return CKR_ARGUMENTS_BAD;
    CK_RV rv = X_ErrToP11ErrConvert(P11_TOKEN_GetObjectSize(hObject, pulSize));
    P11_LINE("C_GetObjectSize rv=%08lx\n", rv);
    return rv;
}

extern "C" CK_RV C_GetAttributeValue(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate,
                                     CK_ULONG ulCount) {
    P11_ENTRY("C_GetAttributeValue");
    P11_LINE("C_GetAttributeValue  hSession=%08lX  hObject = %08lX\n", hSession, hObject);
    CK_SESSION_OBJECT* s;
    P11_RETURN_IF(P11_ManagedSession(hSession, &s));
    if (!pTemplate && ulCount) return CKR_ARGUMENTS_BAD;
    // The call below overwrites each ulValueLen, so the caller's buffer sizes are saved for the
    // later comparison. With room for 16 bytes and a stored value of 32, 32 > 16 marks the entry
    // unavailable. An entry with a null pValue is a size query and keeps its reported length.
    std::vector<CK_ULONG> room(ulCount);
    for (CK_ULONG i = 0; i < ulCount; ++i) room[i] = pTemplate[i].ulValueLen;
    const uint32_t status = P11_TOKEN_GetAttribute(hObject, pTemplate, ulCount);
    CK_RV rv = X_ErrToP11ErrConvert(status);
    P11_LINE("C_GetAttributeValue ulRet %08X rv=%08lx\n", status, rv);
    // The token library reports the stored length of a value it could not copy; a PKCS#11 caller
    // reads CK_UNAVAILABLE_INFORMATION there, and the other entries stay filled.
    for (CK_ULONG i = 0; rv != CKR_OK && i < ulCount; ++i)
        if (pTemplate[i].pValue && pTemplate[i].ulValueLen != CK_UNAVAILABLE_INFORMATION &&
            pTemplate[i].ulValueLen > room[i])
            pTemplate[i].ulValueLen = CK_UNAVAILABLE_INFORMATION;
    if (rv != CKR_OK) return rv;
    P11_LogAttrs("C_GetAttributeValue Success", pTemplate, ulCount);
    return CKR_OK;
}

extern "C" CK_RV C_SetAttributeValue(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate,
                                     CK_ULONG ulCount) {
    P11_ENTRY("C_SetAttributeValue");
    P11_LINE("hObject=%08lX", hObject);
    CK_SESSION_OBJECT* s;
    P11_RETURN_IF(P11_ManagedSession(hSession, &s));
    if (!pTemplate && ulCount) return CKR_ARGUMENTS_BAD;
    // Traced before the handle is judged, so a prohibited change still appears in the log.
    P11_LogAttrs("C_SetAttributeValue", pTemplate, ulCount);
    // The token library changes only its cached copy: a stored object would not keep the change.
    if (!(hObject & kCachedOnly)) return CKR_ACTION_PROHIBITED;
    // Only handles with the top bit of the low 32 set get here: 0x80000005 passes the mask,
    // whereas 0x00010005 gives 0 and has already been refused.
    CK_RV rv = X_ErrToP11ErrConvert(P11_TOKEN_SetAttribute(hObject, pTemplate, ulCount));
    P11_LINE("C_SetAttributeValue rv=%08lx\n", rv);
    return rv;
}

// Opens a search that is kept under the session handle; C_FindObjects then draws results from it
// and C_FindObjectsFinal ends it. A null template is accepted when the count is 0, which in
// PKCS#11 matches all objects. Starting needs P11_ManagedSession, while the two follow-up entries
// use P11_ContinuedSession.
extern "C" CK_RV C_FindObjectsInit(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount) {
    P11_ENTRY("C_FindObjectsInit");
    P11_LINE("Session=%08lX ulCount %lx\n", hSession, ulCount);
    CK_SESSION_OBJECT* s;
    P11_RETURN_IF(P11_ManagedSession(hSession, &s));
    if (!pTemplate && ulCount) return CKR_ARGUMENTS_BAD;
    P11_LogAttrs("C_FindObjectsInit", pTemplate, ulCount);
    CK_RV rv = P11_SearchStart(hSession, s->slot, pTemplate, ulCount);
    P11_LINE("C_FindObjectsInit rv=0x%08lX\n", rv);
    return rv;
}

extern "C" CK_RV C_FindObjects(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE_PTR phObject, CK_ULONG ulMaxObjectCount,
                               CK_ULONG_PTR pulObjectCount) {
    P11_ENTRY("C_FindObjects Beginxxx");
    P11_LINE("Session=%08lX , MaxCount=%08lX\n", hSession, ulMaxObjectCount);
    CK_SESSION_OBJECT* s;
    P11_RETURN_IF(P11_ContinuedSession(hSession, &s));
    // A null handle array is allowed only with a maximum of 0.
    if (!pulObjectCount || (!phObject && ulMaxObjectCount)) return CKR_ARGUMENTS_BAD;
    CK_RV rv = P11_SearchNext(hSession, phObject, ulMaxObjectCount, pulObjectCount);
    if (rv != CKR_OK) return rv;
    P11_LINE("*pulObjectCount=%08lX\n", *pulObjectCount);
    // Reads as many handles as the search reported, so this relies on P11_SearchNext keeping that
    // count within ulMaxObjectCount.
    for (CK_ULONG i = 0; phObject && i < *pulObjectCount; ++i)
        P11_LINE("find, Object%d=%08lX\n", static_cast<int>(i + 1), phObject[i]);
    // The literal 0 is the result at this point, since a failure has already returned.
    P11_LINE("C_FindObjects rv=0x%08X\n", 0);
    return CKR_OK;
}

extern "C" CK_RV C_FindObjectsFinal(CK_SESSION_HANDLE hSession) {
    P11_ENTRY("C_FindObjectsFinal");
    P11_LINE("C_FindObjectsFinal Session=%08lX\n", hSession);
    CK_SESSION_OBJECT* s;
    P11_RETURN_IF(P11_ContinuedSession(hSession, &s));
    // The session handle alone identifies the search to end, the same key that C_FindObjectsInit
    // passed to P11_SearchStart.
    CK_RV rv = P11_SearchEnd(hSession);
    P11_LINE("C_FindObjectsFinal rv=0x%08lX\n", rv);
    return rv;
}
