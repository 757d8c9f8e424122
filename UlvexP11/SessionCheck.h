// Session lookups shared by the entries: the record of a handle after the entry's own checks.
#pragma once
#include "CCK_Session_List.h"
#include "P11Module.h"

// For entries that start or manage state: initialisation first, then the session.
inline CK_RV P11_ManagedSession(CK_SESSION_HANDLE h, CK_SESSION_OBJECT** out) {
    if (!g_Initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    *out = m_SessionList.Find(h);
    return *out ? CKR_OK : CKR_SESSION_HANDLE_INVALID;
}
// For entries that continue an operation: the session only.
inline CK_RV P11_ContinuedSession(CK_SESSION_HANDLE h, CK_SESSION_OBJECT** out) {
    *out = m_SessionList.Find(h);
    return *out ? CKR_OK : CKR_SESSION_HANDLE_INVALID;
}
// Records the key that the session's slot serves now (when the session opens).
void P11_RememberSessionKey(CK_SESSION_OBJECT* s);
// For entries that use the session's key, after their own refusals: CKR_OK while the slot still serves the key the session
// opened with. A key that left, or came back in a new plug, or another key in its slot, closes the
// session and answers CKR_DEVICE_REMOVED; the handle then answers CKR_SESSION_HANDLE_INVALID.
CK_RV P11_SessionKeyHere(CK_SESSION_OBJECT* s);
// A user session of this process drops to public, with every session of its slot, once the
// monitor no longer keeps the slot logged in or the slot serves another key than the session's.
void P11_UserStateStillHolds(CK_SESSION_OBJECT* s);
// CKR_OK when the key is no private key, or this process itself logged in to the session's key;
// CKR_USER_NOT_LOGGED_IN otherwise, whatever the session's state says.
CK_RV P11_PrivateKeyUsable(CK_SESSION_OBJECT* s, CK_OBJECT_HANDLE hKey);
// Whether a template asks for a token (CKA_TOKEN) or private (CKA_PRIVATE) object: a first value byte != 0.
void P11_ScanTokenPrivate(const CK_ATTRIBUTE* pTemplate, CK_ULONG count, bool* token, bool* isPrivate);

#define P11_RETURN_IF(rvExpr)     \
    do {                          \
        CK_RV rv_ = (rvExpr);     \
        if (rv_ != CKR_OK) return rv_; \
    } while (0)
