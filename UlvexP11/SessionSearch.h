// Each session's own object search. The token library keeps one search per process, so a search is
// run through it at once when a session starts one, and its matches are handed out from the
// session's own list: two sessions may search at the same time without seeing each other's results.
#pragma once
#include <vector>

#include "p11/Cryptoki.h"

// Starts the session's search over the token library's objects of the slot; CKR_OPERATION_ACTIVE
// while the session has one running.
CK_RV P11_SearchStart(CK_SESSION_HANDLE hSession, CK_SLOT_ID slot, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG count);
// The next matches, at most max; CKR_OPERATION_NOT_INITIALIZED without a running search.
CK_RV P11_SearchNext(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE_PTR phObject, CK_ULONG max, CK_ULONG_PTR pulCount);
CK_RV P11_SearchEnd(CK_SESSION_HANDLE hSession);
// Forgets the session's search (the session is closed).
void P11_SearchDrop(CK_SESSION_HANDLE hSession);
// Every handle the token library's search of the slot and template gives.
CK_RV P11_SearchAll(CK_SLOT_ID slot, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG count, std::vector<CK_OBJECT_HANDLE>& out);
