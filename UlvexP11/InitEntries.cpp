// C_Initialize, C_Finalize, C_GetInfo and C_GetFunctionList.
#include <cstring>

#include "CCK_Object_List.h"
#include "CCK_Session_List.h"
#include "P11Module.h"
#include "token/P11Token.h"

// The table is defined in FunctionList.cpp; type and linkage here must match that definition.
extern "C" CK_FUNCTION_LIST_EX g_FunctionList;

// Does not look at g_Initialized, so a caller can fetch the table first and reach C_Initialize
// through it. The pointer refers to the module's own static table, which the caller must not free.
extern "C" CK_RV C_GetFunctionList(CK_FUNCTION_LIST_EX** ppFunctionList) {
    P11_ENTRY("C_GetFunctionList");
    if (!ppFunctionList) return CKR_ARGUMENTS_BAD;
    *ppFunctionList = &g_FunctionList;
    return CKR_OK;
}

extern "C" CK_RV C_Initialize(CK_VOID_PTR pInitArgs) {
    P11_ENTRY("C_Initialize");
    P11_LINE("para = %p\n", pInitArgs);
    if (pInitArgs) {
        auto* args = static_cast<CK_C_INITIALIZE_ARGS*>(pInitArgs);
        if (args->pReserved) return CKR_ARGUMENTS_BAD;
        // Each !! yields 0 or 1, so the sum counts the callbacks supplied: all four or none pass,
        // while CreateMutex and LockMutex alone give 2 and are refused. The callbacks are counted
        // here, not stored.
        const int given = !!args->CreateMutex + !!args->DestroyMutex + !!args->LockMutex + !!args->UnlockMutex;
        if (given != 0 && given != 4) return CKR_ARGUMENTS_BAD;
    }
    // The count is one byte: the call that would wrap it is refused rather than looking finalised.
    if (g_Initialized == 0xFF) return CKR_CRYPTOKI_ALREADY_INITIALIZED;
    // Only the call that finds 0 does the set-up; later ones just raise the count, and each needs
    // its own C_Finalize.
    if (g_Initialized++ == 0) {
        P11_SessionList();  // the module-wide state exists before the token library's context
        P11_LINE("C_Initialize rv=%08lx\n", X_ErrToP11ErrConvert(P11_TOKEN_ContextInit()));
        P11_LINE("P11_TOKEN_CleanCache rv=%08lx\n", X_ErrToP11ErrConvert(P11_TOKEN_CleanCache(0, 3)));
    }
    return CKR_OK;
}

extern "C" CK_RV C_Finalize(CK_VOID_PTR pReserved) {
    P11_ENTRY("C_Finalize");
    if (pReserved) return CKR_ARGUMENTS_BAD;
    if (g_Initialized == 0) return CKR_CRYPTOKI_NOT_INITIALIZED;
    // After two C_Initialize calls the first C_Finalize leaves 1 and skips the teardown; the
    // second reaches 0 and runs it.
    if (--g_Initialized == 0) {
        if (g_ObjectFinder.active) OBJECT_FindObjectsFinal(g_ObjectFinder);
        HS_EmptySessionList();
        P11_LINE("C_Finalize rv=%08lx\n", X_ErrToP11ErrConvert(P11_TOKEN_ContextFinal()));
    }
    return CKR_OK;
}

extern "C" CK_RV C_GetInfo(CK_INFO_PTR pInfo) {
    P11_ENTRY("C_GetInfo");
    if (!g_Initialized) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (!pInfo) return CKR_ARGUMENTS_BAD;
    std::memset(pInfo, 0, sizeof *pInfo);
    pInfo->cryptokiVersion = {2, 1};
    static const char kMaker[] = "Halvinor Corporation";
    static const char kDescription[] = "Cryptoki Library";
    std::memcpy(pInfo->manufacturerID, kMaker, sizeof kMaker - 1);
    std::memcpy(pInfo->libraryDescription, kDescription, sizeof kDescription - 1);
    pInfo->flags = 0;
    pInfo->libraryVersion = {2, 0};
    return CKR_OK;
}
