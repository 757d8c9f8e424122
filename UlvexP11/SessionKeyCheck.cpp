// The "same key still here" check of a session against the key its slot serves now.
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
