// The "same key still here" check of a session against the key its slot serves now, and the
// login checks that follow the key and the monitor's login state.
#include "CCK_Object_List.h"
#include "SessionCheck.h"
#include "token/P11Token.h"

void P11_RememberSessionKey(CK_SESSION_OBJECT* s) {
    s->keyKnown = P11_TOKEN_GetKeyIdentity(static_cast<uint32_t>(s->slot), &s->key) == 0;
}

CK_RV P11_SessionKeyHere(CK_SESSION_OBJECT* s) {
    P11_KEY_IDENTITY now{};
    const uint32_t status = P11_TOKEN_GetKeyIdentity(static_cast<uint32_t>(s->slot), &now);
    const CK_RV rv = X_ErrToP11ErrConvert(status);
    if (rv != CKR_OK && rv != CKR_DEVICE_REMOVED) return rv;  // a busy monitor: the key may well be there
    if (rv == CKR_OK && !s->keyKnown) {
        s->key = now;
        s->keyKnown = 1;
        return CKR_OK;
    }
    if (rv == CKR_OK && P11_SameKey(s->key, now)) return CKR_OK;
    // The session's key is gone: so is the session, as a removal closes every session of a token.
    const CK_SESSION_HANDLE handle = s->handle;
    const CK_SLOT_ID slot = s->slot;
    P11_LINE("Session=%08lX outlived its key\n", handle);
    HS_CloseSession(handle);
    OBJECT_EmptySessionObject(slot, handle);
    return CKR_DEVICE_REMOVED;
}

void P11_UserStateStillHolds(CK_SESSION_OBJECT* s) {
    if (s->state != CKS_RO_USER_FUNCTIONS && s->state != CKS_RW_USER_FUNCTIONS) return;
    // Only answers that tell so end the login: a busy monitor or a failed read leaves it as it is.
    uint32_t state = 0;
    P11_KEY_IDENTITY now{};
    const bool cleared = P11_TOKEN_ManTokenParam(static_cast<uint32_t>(s->slot), 100001, &state) == 0 && !(state & 1);
    const bool otherKey = P11_TOKEN_GetKeyIdentity(static_cast<uint32_t>(s->slot), &now) == 0 && s->keyKnown &&
                          !P11_SameKey(s->key, now);
    if (!cleared && !otherKey) return;
    P11_LINE("Session=%08lX: the slot's login has ended\n", s->handle);
    HS_Logout(s->handle);
}

CK_RV P11_PrivateKeyUsable(CK_SESSION_OBJECT* s, CK_OBJECT_HANDLE hKey) {
    CK_ULONG objectClass = 0;
    CK_ATTRIBUTE a{0x0 /* CKA_CLASS */, &objectClass, sizeof objectClass};
    if (P11_TOKEN_GetAttribute(hKey, &a, 1) != 0 || objectClass != 3 /* CKO_PRIVATE_KEY */) return CKR_OK;
    return P11_TOKEN_CheckOwnLogin(static_cast<uint32_t>(s->slot)) == 0 ? CKR_OK : CKR_USER_NOT_LOGGED_IN;
}
