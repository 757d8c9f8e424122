/*
 * Gathers a search's matches up front and deals them out later from a map keyed by session handle.
 * P11_SearchStart stores the list and its read position only after the whole search has succeeded,
 * P11_SearchNext moves the position, and P11_SearchEnd or P11_SearchDrop removes the entry.
 * Objects created after the start are therefore not in the list.
 */
#include "SessionSearch.h"

#include <algorithm>
#include <map>

#include "P11Module.h"
#include "token/P11Token.h"

namespace {
struct Search {
    std::vector<CK_OBJECT_HANDLE> found;
    size_t next = 0;
};

// Kept for the life of the process: sessions may be freed by the table's destructor at exit.
std::map<CK_SESSION_HANDLE, Search>& Searches() {
    static auto* searches = new std::map<CK_SESSION_HANDLE, Search>;
    return *searches;
}
}  // namespace

CK_RV P11_SearchAll(CK_SLOT_ID slot, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG count, std::vector<CK_OBJECT_HANDLE>& out) {
    out.clear();
    CK_RV rv = X_ErrToP11ErrConvert(P11_TOKEN_FindObjectsInit(static_cast<uint32_t>(slot), pTemplate, count));
    // A full batch means there may be more: 70 matches take calls of 32, 32 and 6, while 64 take
    // 32, 32 and an empty third.
    for (bool more = rv == CKR_OK; more;) {
        CK_OBJECT_HANDLE batch[32];
        uint64_t got = 0;
        rv = X_ErrToP11ErrConvert(P11_TOKEN_FindObjects(batch, 32, &got));
        if (rv != CKR_OK) break;
        out.insert(out.end(), batch, batch + std::min<uint64_t>(got, 32));
        more = got == 32;
    }
    // Reached after a failure too, so the library's single search is not left open for the next
    // session.
    P11_TOKEN_FindObjectsFinal();
    return rv;
}

CK_RV P11_SearchStart(CK_SESSION_HANDLE hSession, CK_SLOT_ID slot, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG count) {
    if (Searches().count(hSession)) return CKR_OPERATION_ACTIVE;
    Search search;
    const CK_RV rv = P11_SearchAll(slot, pTemplate, count, search.found);
    if (rv != CKR_OK) return rv;
    Searches()[hSession] = std::move(search);
    return CKR_OK;
}

CK_RV P11_SearchNext(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE_PTR phObject, CK_ULONG max, CK_ULONG_PTR pulCount) {
    auto it = Searches().find(hSession);
    if (it == Searches().end()) return CKR_OPERATION_NOT_INITIALIZED;
    Search& s = it->second;
    CK_ULONG n = 0;
    // The position outlives the call. Once the list is used up, the count is 0 with CKR_OK until
    // the search is ended.
    for (; n < max && s.next < s.found.size(); ++n) phObject[n] = s.found[s.next++];
    *pulCount = n;
    return CKR_OK;
}

CK_RV P11_SearchEnd(CK_SESSION_HANDLE hSession) {
    return Searches().erase(hSession) ? CKR_OK : CKR_OPERATION_NOT_INITIALIZED;
}

void P11_SearchDrop(CK_SESSION_HANDLE hSession) { Searches().erase(hSession); }
