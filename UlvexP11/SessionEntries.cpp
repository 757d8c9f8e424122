// Session entries, login and logout, and the PIN entries that act through a session.
#include <cstring>

#include "CCK_Object_List.h"
#include "CCK_Session_List.h"
#include "P11Module.h"
#include "SessionCheck.h"
#include "token/P11Token.h"

namespace {
// Both ends are included, so 6, 7 and 8 bytes pass. C_Login applies it to the PIN given and
// C_SetPIN to the new one, not to the old.
bool PinLengthOk(CK_ULONG n) { return n >= 6 && n <= 8; }
}  // namespace

extern "C" CK_RV C_OpenSession(CK_SLOT_ID slotID, CK_FLAGS flags, CK_VOID_PTR pApplication, CK_NOTIFY Notify,
                               CK_SESSION_HANDLE_PTR phSession) {
    P11_ENTRY("C_OpenSession");
    P11_LINE("SlotID=%lx, Flags=%08lX\n", slotID, flags);
    if (!g_Initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (!phSession) return CKR_ARGUMENTS_BAD;
    // PKCS#11 requires this flag on every open; a call without it asks for the parallel sessions
    // of early versions.
    if (!(flags & CKF_SERIAL_SESSION)) return CKR_SESSION_PARALLEL_NOT_SUPPORTED;
    CK_RV rv = HS_OpenSession(slotID, flags, pApplication, Notify, phSession);
    // Possible only after a successful open, because the handle does not exist before. The
    // identity recorded here is what later checks compare the slot's key with.
    if (rv == CKR_OK) P11_RememberSessionKey(m_SessionList.Find(*phSession));
    P11_LINE("C_OpenSession rv=%08lx\n", rv);
    return rv;
}

extern "C" CK_RV C_CloseSession(CK_SESSION_HANDLE hSession) {
    P11_ENTRY("C_CloseSession");
    if (!g_Initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    CK_SESSION_OBJECT* s = m_SessionList.Find(hSession);
    if (!s) return CKR_SESSION_HANDLE_INVALID;
    // Copied now because the record belongs to the session table and may be gone once the session
    // is closed, while the object cleanup below still needs the slot.
    const CK_SLOT_ID slot = s->slot;
    CK_RV rv = HS_CloseSession(hSession);
    if (rv != CKR_OK) return rv;
    // The session's objects are removed only after the close succeeded; a failed close returns
    // earlier and leaves them in place.
    rv = OBJECT_EmptySessionObject(slot, hSession);
    P11_LINE("C_CloseSession rv=%08lx\n", rv);
    return rv;
}

extern "C" CK_RV C_CloseAllSessions(CK_SLOT_ID slotID) {
    P11_ENTRY("C_CloseAllSessions");
    P11_LINE("C_CloseAllSessions SlotID=%lx\n", slotID);
    if (!g_Initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    CK_RV rv = HS_CloseAllSessions(slotID);
    if (rv != CKR_OK) return rv;
    // Passes 0 in place of a session handle, since the cleanup is for the slot and not for one
    // session.
    return OBJECT_EmptySessionObject(slotID, 0);
}

extern "C" CK_RV C_GetSessionInfo(CK_SESSION_HANDLE hSession, CK_SESSION_INFO_PTR pInfo) {
    if (!g_Initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (!pInfo) return CKR_ARGUMENTS_BAD;
    // Brings the login state up to date first, so the info does not report a user session whose
    // login has lapsed. An unknown handle is passed over here and left to HS_GetSessionInfo.
    if (CK_SESSION_OBJECT* s = m_SessionList.Find(hSession)) P11_UserStateStillHolds(s);
    CK_RV rv = HS_GetSessionInfo(hSession, pInfo);
    P11_LINE("C_GetSessionInfo rv=%08lx\n", rv);
    return rv;
}

extern "C" CK_RV C_Login(CK_SESSION_HANDLE hSession, CK_USER_TYPE userType, CK_UTF8CHAR* pPin, CK_ULONG ulPinLen) {
    P11_ENTRY("C_Login");
    P11_LINE("Session=%08lX, Type=%08lX\n", hSession, userType);
    if (!g_Initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (!pPin) return CKR_ARGUMENTS_BAD;
    if (!PinLengthOk(ulPinLen)) return CKR_PIN_LEN_RANGE;
    CK_SESSION_OBJECT* s = m_SessionList.Find(hSession);
    if (!s) return CKR_SESSION_HANDLE_INVALID;
    // Refused before the key is asked: the key's login is shared by every process, so a PIN checked
    // for a user type this module then refuses would still leave the key logged in.
    if (userType != CKU_SO && userType != CKU_USER) return CKR_USER_TYPE_INVALID;
    // Drops a user state that no longer holds before the new login is recorded, so HS_Login does
    // not start from an outdated one.
    P11_UserStateStillHolds(s);
    // The token library numbers the users differently: CKU_SO, which is 0, becomes 1, and
    // CKU_USER, which is 1, becomes 2.
    const uint32_t keyUserType = userType == CKU_SO ? 1 : 2;
    P11_LINE("loginType=%08X, Type=%08lX\n", keyUserType, userType);
    P11_LINE("PIN length %lu\n", ulPinLen);
    CK_RV rv = X_ErrToP11ErrConvert(
        P11_TOKEN_Login(static_cast<uint32_t>(s->slot), keyUserType, pPin, static_cast<uint32_t>(ulPinLen)));
    // The session state changes only after the key has accepted the PIN, so a wrong PIN leaves the
    // session as it was.
    if (rv != CKR_OK) return rv;
    rv = HS_Login(hSession, userType);
    P11_LINE("C_Login rv =%08lX\n", rv);
    return rv;
}

extern "C" CK_RV C_Logout(CK_SESSION_HANDLE hSession) {
    P11_ENTRY("C_Logout");
    P11_LINE("Session=%08lX", hSession);
    if (!g_Initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    CK_SESSION_OBJECT* s = m_SessionList.Find(hSession);
    if (!s) return CKR_SESSION_HANDLE_INVALID;
    // Refused before the key is asked: its login is shared between processes, so a session without
    // a login of its own must not end one that others use.
    if (s->state == CKS_RO_PUBLIC_SESSION || s->state == CKS_RW_PUBLIC_SESSION) return CKR_USER_NOT_LOGGED_IN;
    P11_LINE("C_Logout rv=%08lx\n",
             X_ErrToP11ErrConvert(P11_TOKEN_LogOut(static_cast<uint32_t>(s->slot))));
    return HS_Logout(hSession);
}

extern "C" CK_RV C_InitPIN(CK_SESSION_HANDLE hSession, CK_UTF8CHAR* pPin, CK_ULONG ulPinLen) {
    P11_ENTRY("C_InitPIN");
    if (!g_Initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    CK_SESSION_OBJECT* s = m_SessionList.Find(hSession);
    if (!s) return CKR_SESSION_HANDLE_INVALID;
    // Setting the user's PIN belongs to the security officer, and the old PIN is not asked for, so
    // the session state is the sole condition tested here.
    if (s->state != CKS_RW_SO_FUNCTIONS) return CKR_USER_NOT_LOGGED_IN;
    if (!pPin) return CKR_ARGUMENTS_BAD;
    CK_RV rv = X_ErrToP11ErrConvert(
        P11_TOKEN_InitPIN(static_cast<uint32_t>(s->slot), pPin, static_cast<uint32_t>(ulPinLen)));
    P11_LINE("C_InitPIN rv=%08lx\n", rv);
    return rv;
}

extern "C" CK_RV C_SetPIN(CK_SESSION_HANDLE hSession, CK_UTF8CHAR* pOldPin, CK_ULONG ulOldLen, CK_UTF8CHAR* pNewPin,
                          CK_ULONG ulNewLen) {
    P11_ENTRY("C_SetPIN");
    if (!g_Initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (!pOldPin || !pNewPin) return CKR_ARGUMENTS_BAD;
    if (!PinLengthOk(ulNewLen)) return CKR_PIN_LEN_RANGE;
    // Equal lengths are required first, which keeps memcmp inside both buffers: an old PIN of 6
    // bytes and a new one of 8 are never compared. An unchanged PIN is refused without a call to
    // the key.
    if (ulOldLen == ulNewLen && std::memcmp(pOldPin, pNewPin, ulNewLen) == 0) return CKR_PIN_INVALID;
    CK_SESSION_OBJECT* s = m_SessionList.Find(hSession);
    if (!s) return CKR_SESSION_HANDLE_INVALID;
    // Tests the flag the session was opened with, not its login state, so a public read/write
    // session may go on.
    if (!(s->flags & CKF_RW_SESSION)) return CKR_SESSION_READ_ONLY;
    // Only a security officer session changes that officer's PIN. Any other state, public
    // included, gives 2, and the old PIN passed along serves as proof.
    const uint32_t userType = s->state == CKS_RW_SO_FUNCTIONS ? 1 : 2;
    CK_RV rv = X_ErrToP11ErrConvert(P11_TOKEN_SetPIN(static_cast<uint32_t>(s->slot), userType, pOldPin,
                                               static_cast<uint32_t>(ulOldLen), pNewPin,
                                               static_cast<uint32_t>(ulNewLen)));
    P11_LINE("C_SetPIN rv=%08lx\n", rv);
    return rv;
}
