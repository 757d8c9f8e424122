// The process-wide session table: handles from 101, newest session first, never reused.
#pragma once
#include "SessionData.h"

class CCK_Session_List {
public:
    ~CCK_Session_List() { EmptyList(); }
    // A zeroed record with the next handle, linked at the head; null when memory runs out.
    CK_SESSION_OBJECT* Add();
    CK_RV Remove(CK_SESSION_OBJECT* record);
    void EmptyList();
    // The record of a handle, or null.
    CK_SESSION_OBJECT* Find(CK_SESSION_HANDLE handle) const;

    struct Node {
        CK_SESSION_OBJECT* record;
        Node* next;
    };
    Node* Head() const { return m_head; }

private:
    CK_SESSION_HANDLE m_next = 101;
    Node* m_head = nullptr;
};

// The one session table of the process (made on first use).
CCK_Session_List& P11_SessionList();
#define m_SessionList (P11_SessionList())

CK_RV HS_OpenSession(CK_SLOT_ID slot, CK_FLAGS flags, CK_VOID_PTR application, CK_NOTIFY notify,
                     CK_SESSION_HANDLE_PTR phSession);
CK_RV HS_CloseSession(CK_SESSION_HANDLE hSession);
CK_RV HS_CloseAllSessions(CK_SLOT_ID slot);
CK_RV HS_GetSessionInfo(CK_SESSION_HANDLE hSession, CK_SESSION_INFO_PTR pInfo);
CK_RV HS_GetSessionData(CK_SESSION_HANDLE hSession, CK_SESSION_DATA** ppData);
CK_ULONG HS_GetSessionCount(CK_SLOT_ID slot);
CK_ULONG HS_GetRwSessionCount(CK_SLOT_ID slot);
CK_RV HS_Login(CK_SESSION_HANDLE hSession, CK_USER_TYPE userType);
CK_RV HS_Logout(CK_SESSION_HANDLE hSession);
void HS_EmptySessionList();
