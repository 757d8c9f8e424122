// The P11_TOKEN_ function table: the version word, 51 entry points in their fixed order, two nulls.
#include "P11Token.h"

// Entries of objects, the cipher engine, signing and verification are null until the object
// list they stand on is built into the library.
#define PENDING 0

#define E(f) reinterpret_cast<uint64_t>(&f)

uint64_t g_PT_functionList[P11_TOKEN_TABLE_SLOTS] = {
    P11_TOKEN_TABLE_VERSION,
    E(P11_TOKEN_ContextInit),
    E(P11_TOKEN_ContextFinal),
    E(P11_TOKEN_GetSlotList),
    E(P11_TOKEN_GetSlotInfo),
    E(P11_TOKEN_GetTokenInfo),
    E(P11_TOKEN_GetMechanismList),
    E(P11_TOKEN_GetMechanismInfo),
    E(P11_TOKEN_InitToken),
    E(P11_TOKEN_CleanCache),
    E(P11_TOKEN_InitPIN),
    E(P11_TOKEN_SetPIN),
    E(P11_TOKEN_Login),
    E(P11_TOKEN_LogOut),
    PENDING /* P11_TOKEN_GetAttribute */,
    PENDING /* P11_TOKEN_SetAttribute */,
    PENDING /* P11_TOKEN_RemoveAttribute */,
    PENDING /* P11_TOKEN_CreateObjcet */,
    E(P11_TOKEN_ReadObjcet),
    E(P11_TOKEN_CreateTokenObjcet),
    PENDING /* P11_TOKEN_DeleteObject */,
    PENDING /* P11_TOKEN_GetObjectSize */,
    PENDING /* P11_TOKEN_FindObjectsInit */,
    PENDING /* P11_TOKEN_FindObjects */,
    PENDING /* P11_TOKEN_FindObjectsFinal */,
    PENDING /* P11_TOKEN_EncryptInit */,
    PENDING /* P11_TOKEN_EncryptUpdate */,
    PENDING /* P11_TOKEN_EncryptFinal */,
    PENDING /* P11_TOKEN_DecryptInit */,
    E(P11_TOKEN_Decrypt),
    E(P11_TOKEN_DecryptUpdate),
    E(P11_TOKEN_DecryptFinal),
    E(P11_TOKEN_DigestInit),
    E(P11_TOKEN_Digest),
    E(P11_TOKEN_DigestUpdate),
    E(P11_TOKEN_DigestFinal),
    PENDING /* P11_TOKEN_Sign */,
    PENDING /* P11_TOKEN_Verify */,
    E(P11_TOKEN_VerifyRecover),
    E(P11_TOKEN_SeedRandom),
    E(P11_TOKEN_GenerateRandom),
    E(P11_TOKEN_GeneratePairKey),
    E(P11_TOKEN_GeneratePairKey_1),
    E(P11_TOKEN_GeneratePairKeyEx),
    E(P11_TOKEN_ExportPairKey),
    E(P11_TOKEN_ManTokenParam),
    E(P11_TOKEN_SignPKCS7),
    E(P11_TOKEN_AppendEvent),
    E(P11_TOKEN_WaitEvent),
    E(P11_TOKEN_Base64Encode),
    E(P11_TOKEN_Base64Decode),
    E(P11_TOKEN_Sign_QELB),
    0,
    0,
};

uint32_t UlvexPT_GetFunctionList(uint64_t* out) {
    if (out) *out = reinterpret_cast<uint64_t>(g_PT_functionList);
    return 0;
}
