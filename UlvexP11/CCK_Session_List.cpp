/*
 * Keeps the table of open sessions and the login state that goes with them. Login belongs to a
 * slot, yet it is stored in each session record: login and logout therefore rewrite the records of
 * the whole slot, and a new session takes its state over from the newest one there. Closing a
 * session also releases the search and the operation state tied to it, so pointers into a record
 * last only as long as the session.
 */
#include "CCK_Session_List.h"

#include "SessionSearch.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstring>
#include <new>

namespace {
// A record goes with any software key and cipher context still attached to its operation: an
// operation that never reached its final step (a decryption, which is refused) keeps both.
void FreeRecord(CK_SESSION_OBJECT* record) {
    // The search is dropped by handle, so this must come before the record is deleted.
    P11_SearchDrop(record->handle);
    if (record->data.alg.cipherCtx) EVP_CIPHER_CTX_free(static_cast<EVP_CIPHER_CTX*>(record->data.alg.cipherCtx));
    if (record->data.alg.softKey) {
        // 1024 is the full size that X1_SoftKey_Init allocates; the two must change together, or
        // key bytes stay in freed memory.
        OPENSSL_cleanse(record->data.alg.softKey, 1024);
        delete[] record->data.alg.softKey;
    }
    delete record;
}
}  // namespace

CK_SESSION_OBJECT* CCK_Session_List::Add() {
    auto* record = new (std::nothrow) CK_SESSION_OBJECT;
    auto* node = new (std::nothrow) Node;
    if (!record || !node) {
        delete record;
        delete node;
        return nullptr;
    }
    // Clearing comes before the handle is set, as it would wipe it. Zero is what the other code
    // reads as no operation, no key and no cipher context.
    std::memset(record, 0, sizeof *record);
    record->handle = m_next++;
    node->record = record;
    node->next = m_head;
    m_head = node;
    return record;
}

// Searches by address, so a record that is not in the table is not freed. After CKR_OK the record
// and pointers into it are dead.
CK_RV CCK_Session_List::Remove(CK_SESSION_OBJECT* record) {
    for (Node** link = &m_head; *link; link = &(*link)->next) {
        if ((*link)->record != record) continue;
        Node* node = *link;
        *link = node->next;
        FreeRecord(node->record);
        delete node;
        return CKR_OK;
    }
    return CKR_SESSION_HANDLE_INVALID;
}

void CCK_Session_List::EmptyList() {
    while (m_head) {
        Node* node = m_head;
        m_head = node->next;
        FreeRecord(node->record);
        delete node;
    }
}

CK_SESSION_OBJECT* CCK_Session_List::Find(CK_SESSION_HANDLE handle) const {
    for (Node* n = m_head; n; n = n->next)
        if (n->record->handle == handle) return n->record;
    return nullptr;
}

// Makes one pass over the slot's sessions that both looks for a reusable session and learns the
// login state. The whole slot is searched for a reusable one before a new record is made.
CK_RV HS_OpenSession(CK_SLOT_ID slot, CK_FLAGS flags, CK_VOID_PTR application, CK_NOTIFY,
                     CK_SESSION_HANDLE_PTR phSession) {
    bool seen = false;
    CK_STATE newest = CKS_RO_PUBLIC_SESSION;
    for (auto* n = m_SessionList.Head(); n; n = n->next) {
        CK_SESSION_OBJECT* r = n->record;
        if (r->slot != slot) continue;
        // The flag tested is the one stored with the existing session, not the one requested now;
        // the caller then shares that handle, and its own flags and application pointer are not
        // used.
        if (r->flags & CKF_REUSE_SESSION) {
            *phSession = r->handle;
            return CKR_OK;
        }
        // New records go in at the head, so the first match is the newest session; later ones must
        // not overwrite its state.
        if (!seen) newest = r->state;
        seen = true;
    }
    const bool rw = flags & CKF_RW_SESSION;
    // A security officer login allows no read-only session beside it, the same rule HS_Login
    // enforces from the other side.
    if (!rw && newest == CKS_RW_SO_FUNCTIONS) return CKR_SESSION_READ_WRITE_SO_EXISTS;
    CK_SESSION_OBJECT* r = m_SessionList.Add();
    if (!r) return CKR_HOST_MEMORY;
    r->slot = slot;
    r->flags = flags;
    r->application = application;
    // The login kind comes from the slot, the read-only or read-write half from the flags: a
    // read-only open beside a CKS_RW_USER_FUNCTIONS session starts as CKS_RO_USER_FUNCTIONS.
    switch (newest) {
    case CKS_RO_USER_FUNCTIONS: case CKS_RW_USER_FUNCTIONS:
        r->state = rw ? CKS_RW_USER_FUNCTIONS : CKS_RO_USER_FUNCTIONS;
        break;
    case CKS_RW_SO_FUNCTIONS:
        r->state = CKS_RW_SO_FUNCTIONS;
        break;
    default:
        r->state = rw ? CKS_RW_PUBLIC_SESSION : CKS_RO_PUBLIC_SESSION;
    }
    *phSession = r->handle;
    return CKR_OK;
}

CK_RV HS_CloseSession(CK_SESSION_HANDLE hSession) {
    CK_SESSION_OBJECT* r = m_SessionList.Find(hSession);
    return r ? m_SessionList.Remove(r) : CKR_SESSION_HANDLE_INVALID;
}

CK_RV HS_CloseAllSessions(CK_SLOT_ID slot) {
    bool any = false;
    for (auto* n = m_SessionList.Head(); n;) {
        // Removal frees the node, so its successor is taken first.
        auto* next = n->next;
        if (n->record->slot == slot) {
            m_SessionList.Remove(n->record);
            any = true;
        }
        n = next;
    }
    // A slot without open sessions answers CKR_SLOT_ID_INVALID, even if the slot itself exists.
    return any ? CKR_OK : CKR_SLOT_ID_INVALID;
}

CK_RV HS_GetSessionInfo(CK_SESSION_HANDLE hSession, CK_SESSION_INFO_PTR pInfo) {
    CK_SESSION_OBJECT* r = m_SessionList.Find(hSession);
    if (!r) return CKR_SESSION_HANDLE_INVALID;
    pInfo->slotID = r->slot;
    pInfo->state = r->state;
    pInfo->flags = r->flags;
    pInfo->ulDeviceError = r->deviceError;
    return CKR_OK;
}

// Hands out a pointer into the record, not a copy: writes through it change the session, and it
// dies when the session closes.
CK_RV HS_GetSessionData(CK_SESSION_HANDLE hSession, CK_SESSION_DATA** ppData) {
    CK_SESSION_OBJECT* r = m_SessionList.Find(hSession);
    if (!r) return CKR_SESSION_HANDLE_INVALID;
    *ppData = &r->data;
    return CKR_OK;
}

CK_ULONG HS_GetSessionCount(CK_SLOT_ID slot) {
    CK_ULONG count = 0;
    for (auto* n = m_SessionList.Head(); n; n = n->next) count += n->record->slot == slot;
    return count;
}

CK_ULONG HS_GetRwSessionCount(CK_SLOT_ID slot) {
    CK_ULONG count = 0;
    for (auto* n = m_SessionList.Head(); n; n = n->next)
        count += n->record->slot == slot && (n->record->flags & CKF_RW_SESSION);
    return count;
}

// Only moves states; no PIN passes through here, so it has to be verified before this call.
CK_RV HS_Login(CK_SESSION_HANDLE hSession, CK_USER_TYPE userType) {
    CK_SESSION_OBJECT* s = m_SessionList.Find(hSession);
    if (!s) return CKR_SESSION_HANDLE_INVALID;
    // Looking at this one session is enough, because login, logout and opening keep the sessions
    // of a slot in step.
    if (s->state == CKS_RO_USER_FUNCTIONS || s->state == CKS_RW_USER_FUNCTIONS || s->state == CKS_RW_SO_FUNCTIONS)
        return CKR_USER_ALREADY_LOGGED_IN;
    if (userType == CKU_USER) {
        for (auto* n = m_SessionList.Head(); n; n = n->next)
            if (n->record->slot == s->slot)
                n->record->state = (n->record->flags & CKF_RW_SESSION) ? CKS_RW_USER_FUNCTIONS : CKS_RO_USER_FUNCTIONS;
        return CKR_OK;
    }
    if (userType == CKU_SO) {
        // The check runs over the slot before anything is written, so a refusal leaves no session
        // half switched.
        for (auto* n = m_SessionList.Head(); n; n = n->next)
            if (n->record->slot == s->slot && !(n->record->flags & CKF_RW_SESSION)) return CKR_SESSION_READ_ONLY_EXISTS;
        for (auto* n = m_SessionList.Head(); n; n = n->next)
            if (n->record->slot == s->slot) n->record->state = CKS_RW_SO_FUNCTIONS;
        return CKR_OK;
    }
    return CKR_USER_TYPE_INVALID;
}

CK_RV HS_Logout(CK_SESSION_HANDLE hSession) {
    CK_SESSION_OBJECT* s = m_SessionList.Find(hSession);
    if (!s) return CKR_SESSION_HANDLE_INVALID;
    if (s->state != CKS_RO_USER_FUNCTIONS && s->state != CKS_RW_USER_FUNCTIONS && s->state != CKS_RW_SO_FUNCTIONS)
        return CKR_USER_NOT_LOGGED_IN;
    // Logs out the slot's other sessions too. The flags decide the public state, so a session in
    // CKS_RW_SO_FUNCTIONS returns to CKS_RW_PUBLIC_SESSION.
    for (auto* n = m_SessionList.Head(); n; n = n->next)
        if (n->record->slot == s->slot)
            n->record->state = (n->record->flags & CKF_RW_SESSION) ? CKS_RW_PUBLIC_SESSION : CKS_RO_PUBLIC_SESSION;
    return CKR_OK;
}

void HS_EmptySessionList() { m_SessionList.EmptyList(); }
