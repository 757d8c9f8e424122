// Slot, token, mechanism and slot-event entries: the token library's answers with the module's own values.
#include <cstring>

#include "CCK_Session_List.h"
#include "P11Module.h"
#include "token/P11Token.h"
#include "UlvexEventInfo.h"

namespace {
// Limits that C_GetTokenInfo reports in place of the library's own six session and PIN-length
// values. Nothing in these entries enforces them.
constexpr CK_ULONG kMaxSessions = 10, kMaxRwSessions = 5, kMinPin = 6, kMaxPin = 8;
}  // namespace

// The list and count pointers go to the token library as they are, so a null pSlotList reaches it
// as a request without a list. Only pulCount must be present, because it is read again below for
// the log.
extern "C" CK_RV C_GetSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID_PTR pSlotList, CK_ULONG_PTR pulCount) {
    P11_ENTRY("C_GetSlotList");
    if (!g_Initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (!pulCount) return CKR_ARGUMENTS_BAD;
    CK_RV rv = X_ErrToP11ErrConvert(P11_TOKEN_GetSlotList(tokenPresent, pSlotList, pulCount));
    if (rv != CKR_OK) {
        P11_LINE("C_GetSlotList rv=%08lx\n", rv);
        return rv;
    }
    // Without a list there are no slot numbers to log, and indexing it would read through null.
    if (pSlotList)
        for (CK_ULONG i = 0; i < *pulCount; ++i) P11_LINE("C_GetSlotList SlotID=%ld\n", pSlotList[i]);
    P11_LINE("C_GetSlotList rv:%08X ulRet:%ld Count=%ld\n", 0, 0L, *pulCount);
    return CKR_OK;
}

extern "C" CK_RV C_GetSlotInfo(CK_SLOT_ID slotID, CK_SLOT_INFO_PTR pInfo) {
    P11_ENTRY("C_GetSlotInfo");
    if (!g_Initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (!pInfo) return CKR_ARGUMENTS_BAD;
    P11_LINE("C_GetSlotInfo SlotID=%d\n", static_cast<int>(slotID));
    // The token library writes the packed 108-byte form; copy it field by field into ours.
    P11_SLOT_INFO slot = {};
    const unsigned char* raw = reinterpret_cast<const unsigned char*>(&slot);
    CK_RV rv = X_ErrToP11ErrConvert(P11_TOKEN_GetSlotInfo(static_cast<uint32_t>(slotID), &slot));
    P11_LINE("C_GetSlotInfo rv=%08lx\n", rv);
    std::memcpy(pInfo->slotDescription, raw, 64);
    std::memcpy(pInfo->manufacturerID, raw + 64, 32);
    // The two texts take 64 + 32 = 96 bytes. That is a multiple of 8, so flags sits at 96 with or
    // without packing, but its copy is still bytewise because raw is only a byte view.
    std::memcpy(&pInfo->flags, raw + 96, 8);
    pInfo->hardwareVersion = {1, 0};
    pInfo->firmwareVersion = {1, 0};
    return CKR_OK;
}

// Combines three sources: texts, flags, memory counts and time from the library's record, live
// session counts from the session list, and fixed limits and versions from this module. On a
// failed read pInfo is left untouched.
extern "C" CK_RV C_GetTokenInfo(CK_SLOT_ID slotID, CK_TOKEN_INFO_PTR pInfo) {
    P11_ENTRY("C_GetTokenInfo");
    if (!g_Initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (!pInfo) return CKR_ARGUMENTS_BAD;
    P11_LINE("C_GetTokenInfo SlotID=%d\n", static_cast<int>(slotID));
    // The token library fills the packed 204-byte form (its 160 leading bytes are the fields up to the
    // memory counts); it is copied field by field so that the natural layout gets the same values.
    unsigned char raw[204] = {};
    _S_DEV_CONFIG config = {};
    CK_RV rv = X_ErrToP11ErrConvert(P11_TOKEN_GetTokenInfo(static_cast<uint32_t>(slotID), raw, &config));
    P11_LINE("C_GetTokenInfo rv=%08lx\n", rv);
    if (rv != CKR_OK) return rv;
    std::memcpy(pInfo->label, raw, 32);
    std::memcpy(pInfo->manufacturerID, raw + 32, 32);
    std::memcpy(pInfo->model, raw + 64, 16);
    std::memcpy(pInfo->serialNumber, raw + 80, 16);
    CK_ULONG words[11];
    // Eleven 8-byte values fill bytes 96 to 183. Word 0 is the flags, words 1 to 6 are the session
    // and PIN-length values replaced below, and words 7 to 10 are the memory counts.
    std::memcpy(words, raw + 96, sizeof words);
    // A blocked PIN is reported as locked, not also as "count low", which standard clients read as
    // a PIN that can still be tried.
    pInfo->flags = words[0];
    // For example, flags 0x50000 (locked and count low) become 0x40000. The final-try bits are
    // left as the library gave them.
    if (pInfo->flags & CKF_USER_PIN_LOCKED) pInfo->flags &= ~CKF_USER_PIN_COUNT_LOW;
    if (pInfo->flags & CKF_SO_PIN_LOCKED) pInfo->flags &= ~CKF_SO_PIN_COUNT_LOW;
    pInfo->ulTotalPublicMemory = words[7];
    pInfo->ulFreePublicMemory = words[8];
    pInfo->ulTotalPrivateMemory = words[9];
    pInfo->ulFreePrivateMemory = words[10];
    // The words end at 184 and two 2-byte versions follow, which puts the time at 188. Its 16
    // bytes end the record at 204.
    std::memcpy(pInfo->utcTime, raw + 188, 16);
    pInfo->ulMaxSessionCount = kMaxSessions;
    pInfo->ulSessionCount = HS_GetSessionCount(slotID);
    pInfo->ulMaxRwSessionCount = kMaxRwSessions;
    pInfo->ulRwSessionCount = HS_GetRwSessionCount(slotID);
    pInfo->ulMaxPinLen = kMaxPin;
    pInfo->ulMinPinLen = kMinPin;
    pInfo->hardwareVersion = {1, 0};
    pInfo->firmwareVersion = {1, 0};
    return CKR_OK;
}

// Both steps of the usual size-then-fill use pass through here unchanged: the library gets the
// list pointer, null or not, and updates the count itself.
extern "C" CK_RV C_GetMechanismList(CK_SLOT_ID slotID, CK_MECHANISM_TYPE_PTR pMechanismList, CK_ULONG_PTR pulCount) {
    P11_ENTRY("C_GetMechanismList");
    if (!g_Initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (!pulCount) return CKR_ARGUMENTS_BAD;
    P11_LINE("C_GetMechanismList SlotID=%lx\n", slotID);
    CK_RV rv = X_ErrToP11ErrConvert(
        P11_TOKEN_GetMechanismList(static_cast<uint32_t>(slotID), pMechanismList, pulCount));
    if (rv != CKR_OK) P11_LINE("C_GetMechanismList rv=%08lx\n", rv);
    return rv;
}

extern "C" CK_RV C_GetMechanismInfo(CK_SLOT_ID slotID, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR pInfo) {
    P11_ENTRY("C_GetMechanismInfo");
    if (!g_Initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (!pInfo) return CKR_ARGUMENTS_BAD;
    // The library answers with three 8-byte values in the order smallest key size, largest key
    // size, flags. They go through a local array so that a failure leaves the caller's record as
    // it was.
    uint64_t row[3] = {};
    CK_RV rv = X_ErrToP11ErrConvert(P11_TOKEN_GetMechanismInfo(static_cast<uint32_t>(slotID), type, row));
    P11_LINE("C_GetMechanismInfo rv=%08lx\n", rv);
    if (rv == CKR_OK) {
        pInfo->ulMinKeySize = row[0];
        pInfo->ulMaxKeySize = row[1];
        pInfo->flags = row[2];
    }
    return rv;
}

extern "C" CK_RV C_InitToken(CK_SLOT_ID slotID, CK_UTF8CHAR* pPin, CK_ULONG ulPinLen, CK_UTF8CHAR* pLabel) {
    P11_ENTRY("C_InitToken");
    if (!g_Initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (!pPin || !pLabel) return CKR_ARGUMENTS_BAD;
    // Initialising replaces the token's contents, so it is refused while sessions on this slot
    // could still be using them. The caller has to close them first.
    if (HS_GetSessionCount(slotID)) return CKR_SESSION_EXISTS;
    // _S_DEV_INITINFO, 72 bytes little-endian: the PIN and label are referenced, not copied.
    _S_DEV_INITINFO info = {};
    unsigned char* block = reinterpret_cast<unsigned char*>(&info);
    // The fields are placed by byte offset and copied with memcpy, because the PIN pointer at 28
    // is not on an 8-byte boundary and the layout must not depend on the struct's own alignment.
    auto put32 = [&](size_t at, uint32_t v) { std::memcpy(block + at, &v, 4); };
    auto putPtr = [&](size_t at, const void* p) { std::memcpy(block + at, &p, 8); };
    put32(0, 72);
    put32(4, 0xFFFFFFFF);
    put32(20, 0xFFFFFFFF);
    put32(24, static_cast<uint32_t>(ulPinLen));
    putPtr(28, pPin);
    // The label's length is fixed, as in CK_TOKEN_INFO: pLabel has to point to 32 readable bytes,
    // padded and without a terminating null. The length fills bytes 36 to 39, just before the
    // pointer at 40.
    put32(36, 32);
    putPtr(40, pLabel);
    CK_RV rv = X_ErrToP11ErrConvert(P11_TOKEN_InitToken(static_cast<uint32_t>(slotID), &info));
    P11_LINE("C_InitToken rv=%08lx\n", rv);
    return rv;
}

extern "C" CK_RV C_WaitForSlotEvent(CK_FLAGS flags, CK_SLOT_ID_PTR pSlot, CK_VOID_PTR) {
    P11_ENTRY("C_WaitForSlotEvent");
    P11_LINE("C_WaitForSlotEvents flags:%lx\n", flags);
    if (!pSlot) return CKR_ARGUMENTS_BAD;
    _ULVEX_EVENT_INFO record = {};
    // Masking leaves 1 for a call that must not wait and 0 for one that may, whatever other flags
    // the caller set.
    const uint32_t mode = static_cast<uint32_t>(flags & CKF_DONT_BLOCK);
    CK_RV rv;
    // Without blocking, events other than arrival and removal are passed over, not reported as slot events.
    for (int bound = 0; bound < 64; ++bound) {
        record = {};
        rv = X_ErrToP11ErrConvert(P11_TOKEN_WaitEvent(mode, 1u, &record));
        // A blocking call ends after its first answer, whatever the event type. A non-blocking one
        // goes on past other events, and after 64 of them gives CKR_NO_EVENT, so a busy event
        // queue cannot hold the caller here.
        if (rv != CKR_OK || !mode || record.type == SLOT_DEVICEARRIVAL || record.type == SLOT_DEVICEREMOVE) break;
        rv = CKR_NO_EVENT;
    }
    *pSlot = record.slotId;
    P11_LINE("C_WaitForSlotEvents rv:%08lX slotID:%lx\n", rv, *pSlot);
    return rv;
}
