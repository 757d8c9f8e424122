// The token library's exported P11_TOKEN_ interface: context, slots, token information, PINs,
// parameters, events, mechanisms, digests, key pairs, PKCS #7, Base64 and the bank signature.
// Every function returns a status code and lets no exception out.
#pragma once
#include <cstdint>

#include "token/BankSignTypes.h"
#include "token/DevConfig.h"
#include "token/DevAlgData.h"
#include "token/KeyIdentity.h"
#include "token/P11Types.h"
#include "UlvexEventInfo.h"

#define P11TOKEN_API extern "C" __attribute__((visibility("default")))

#pragma pack(push, 1)
// The caller's slot information (CK_SLOT_INFO layout); the versions are not written.
struct P11_SLOT_INFO {
    uint8_t slotDescription[64];
    uint8_t manufacturerID[32];
    uint64_t flags;
    uint8_t hardwareVersion[2];
    uint8_t firmwareVersion[2];
};
// A mechanism row: type, minimum and maximum key size, flags.
struct P11_MECHANISM_ROW {
    uint64_t type, minKeySize, maxKeySize, flags;
};
#pragma pack(pop)
static_assert(sizeof(P11_SLOT_INFO) == 108, "slot information");

enum : unsigned { P11_TOKEN_TABLE_SLOTS = 54, P11_TOKEN_MECHANISMS = 33, P11_TOKEN_INFO_SIZE = 160 };
enum : uint64_t { P11_TOKEN_TABLE_VERSION = 0x03010001 };

extern "C" uint64_t g_PT_functionList[P11_TOKEN_TABLE_SLOTS];
extern "C" const P11_MECHANISM_ROW g_MechanismList[P11_TOKEN_MECHANISMS];

P11TOKEN_API uint32_t UlvexPT_GetFunctionList(uint64_t* out);

P11TOKEN_API uint32_t P11_TOKEN_ContextInit();
P11TOKEN_API uint32_t P11_TOKEN_ContextFinal();
// The key that slot serves now (ask it again to tell whether it is still the same key); 0x8010002E
// when the slot serves none.
P11TOKEN_API uint32_t P11_TOKEN_GetKeyIdentity(uint32_t slot, P11_KEY_IDENTITY* identity);
// count: in the capacity of slots (when given), out the number of keys.
P11TOKEN_API uint32_t P11_TOKEN_GetSlotList(uint8_t tokenPresent, uint64_t* slots, uint64_t* count);
P11TOKEN_API uint32_t P11_TOKEN_GetSlotInfo(uint32_t slot, P11_SLOT_INFO* info);
// info: the caller's 160-byte token information, or NULL; config: 396 bytes, filled.
P11TOKEN_API uint32_t P11_TOKEN_GetTokenInfo(uint32_t slot, uint8_t* info, _S_DEV_CONFIG* config);
P11TOKEN_API uint32_t P11_TOKEN_InitToken(uint32_t slot, _S_DEV_INITINFO* info);
P11TOKEN_API uint32_t P11_TOKEN_CleanCache(uint32_t slot, uint32_t types);
P11TOKEN_API uint32_t P11_TOKEN_InitPIN(uint32_t slot, uint8_t* pin, uint32_t length);
P11TOKEN_API uint32_t P11_TOKEN_SetPIN(uint32_t slot, uint32_t userType, uint8_t* oldPin, uint32_t oldLength,
                                       uint8_t* newPin, uint32_t newLength);
P11TOKEN_API uint32_t P11_TOKEN_Login(uint32_t slot, uint32_t userType, uint8_t* pin, uint32_t length);
// 0 while this process itself logged in (P11_TOKEN_Login, the PIN pad, the PIN on the key) to the
// key now in slot and the monitor keeps the slot logged in; 0xE0E06982 otherwise. Private keys and
// private objects are this process's only then.
P11TOKEN_API uint32_t P11_TOKEN_CheckOwnLogin(uint32_t slot);
P11TOKEN_API uint32_t P11_TOKEN_LogOut(uint32_t slot);
// data: as for UlvexT_ManTokenParam, whose header gives the sizes of the variable-length gets.
P11TOKEN_API uint32_t P11_TOKEN_ManTokenParam(uint32_t slot, uint32_t id, void* data);
P11TOKEN_API uint32_t P11_TOKEN_AppendEvent(_ULVEX_EVENT_INFO* record);
// mode 1: do not block; filter 1: arrivals and removals only.
P11TOKEN_API uint32_t P11_TOKEN_WaitEvent(uint32_t mode, uint32_t filter, _ULVEX_EVENT_INFO* record);

// Objects: handles and semantics are the object list's.
P11TOKEN_API uint32_t P11_TOKEN_GetAttribute(uint64_t handle, CK_ATTRIBUTE* templ, uint64_t count);
P11TOKEN_API uint32_t P11_TOKEN_SetAttribute(uint64_t handle, CK_ATTRIBUTE* templ, uint64_t count);
P11TOKEN_API uint32_t P11_TOKEN_RemoveAttribute(uint64_t handle, CK_ATTRIBUTE* templ, uint64_t count);
P11TOKEN_API uint32_t P11_TOKEN_CreateObjcet(uint32_t slot, uint64_t owner, CK_ATTRIBUTE* templ, uint64_t count,
                                             uint64_t* handle);
P11TOKEN_API uint32_t P11_TOKEN_DeleteObject(uint64_t handle);
P11TOKEN_API uint32_t P11_TOKEN_GetObjectSize(uint64_t handle, uint64_t* size);
P11TOKEN_API uint32_t P11_TOKEN_FindObjectsInit(uint32_t slot, CK_ATTRIBUTE* templ, uint64_t count);
// At most max handles; later calls go on with the rest, then find none.
P11TOKEN_API uint32_t P11_TOKEN_FindObjects(uint64_t* handles, uint64_t max, uint64_t* found);
P11TOKEN_API uint32_t P11_TOKEN_FindObjectsFinal();

// The cipher engine; the caller owns the context.
P11TOKEN_API uint32_t P11_TOKEN_EncryptInit(CK_DEVALG_DATA* context, CK_MECHANISM* mechanism, uint64_t keyHandle);
P11TOKEN_API uint32_t P11_TOKEN_EncryptUpdate(CK_DEVALG_DATA* context, uint8_t* in, uint64_t inLength, uint8_t* out,
                                              uint64_t* outLength);
P11TOKEN_API uint32_t P11_TOKEN_EncryptFinal(CK_DEVALG_DATA* context, uint8_t* out, uint64_t* outLength);
P11TOKEN_API uint32_t P11_TOKEN_DecryptInit(CK_DEVALG_DATA* context, CK_MECHANISM* mechanism, uint64_t keyHandle);

// signature NULL: *signatureLength = the signature's length, nothing is sent to the key;
// otherwise *signatureLength holds the capacity of signature.
P11TOKEN_API uint32_t P11_TOKEN_Sign(uint64_t keyHandle, CK_MECHANISM* mechanism, uint8_t* data, uint64_t length,
                                     uint8_t* signature, uint64_t* signatureLength);
// publicKey: the "ME 3" public blob for a check in software (keyNumber 0).
P11TOKEN_API uint32_t P11_TOKEN_Verify(uint32_t slot, uint8_t keyNumber, uint8_t* publicKey, CK_MECHANISM* mechanism,
                                       uint8_t* signature, uint32_t signatureLength, uint8_t* data,
                                       uint64_t dataLength);

P11TOKEN_API uint32_t P11_TOKEN_GetMechanismList(uint32_t slot, uint64_t* types, uint64_t* count);
P11TOKEN_API uint32_t P11_TOKEN_GetMechanismInfo(uint32_t slot, uint64_t type, uint64_t* info);
P11TOKEN_API uint32_t P11_TOKEN_Decrypt();
P11TOKEN_API uint32_t P11_TOKEN_DecryptUpdate();
P11TOKEN_API uint32_t P11_TOKEN_DecryptFinal();

struct OSSL_DIGEST_CTX;
P11TOKEN_API uint32_t P11_TOKEN_DigestInit(uint32_t slot, OSSL_DIGEST_CTX** context, uint64_t mechanism);
// outLength: in the capacity of out, out the digest's length.
P11TOKEN_API uint32_t P11_TOKEN_Digest(uint32_t slot, OSSL_DIGEST_CTX* context, uint8_t* data, uint32_t length,
                                       uint8_t* out, uint64_t* outLength);
P11TOKEN_API uint32_t P11_TOKEN_DigestUpdate(uint32_t slot, OSSL_DIGEST_CTX* context, uint8_t* data, uint32_t length);
P11TOKEN_API uint32_t P11_TOKEN_DigestFinal(uint32_t slot, OSSL_DIGEST_CTX* context, uint8_t* out, uint64_t* outLength);

P11TOKEN_API uint32_t P11_TOKEN_VerifyRecover(uint32_t slot, uint8_t keyNumber, uint8_t* publicKey, uint8_t* signature,
                                              uint32_t signatureLength, uint8_t* out, uint64_t* outLength);

P11TOKEN_API uint32_t P11_TOKEN_GenerateRandom(uint32_t slot, uint8_t* seed, uint32_t seedLength, uint8_t* out,
                                               uint32_t length);
P11TOKEN_API uint32_t P11_TOKEN_SeedRandom(uint32_t slot, uint8_t* seed, uint32_t seedLength, uint8_t* out,
                                           uint32_t length);
// publicKeyLength: in the capacity of publicKey, out the bytes written.
P11TOKEN_API uint32_t P11_TOKEN_GeneratePairKey(uint32_t slot, uint32_t bits, uint8_t* retry, uint32_t ignored,
                                                uint8_t* keyNumber, uint8_t* publicKey, uint64_t* publicKeyLength);
P11TOKEN_API uint32_t P11_TOKEN_GeneratePairKey_1(uint32_t slot, uint32_t* keyNumber, uint32_t bits, uint8_t* retry,
                                                  uint32_t ignored);
P11TOKEN_API uint32_t P11_TOKEN_GeneratePairKeyEx(uint32_t slot, uint32_t type, _S_DEV_KEYPAIRINFO* info,
                                                  uint32_t* keyNumber, uint32_t* keyNumber2);
P11TOKEN_API uint32_t P11_TOKEN_ExportPairKey(uint32_t slot, uint32_t keyNumber, uint32_t flags, uint8_t* out,
                                              uint32_t* length);

P11TOKEN_API uint32_t P11_TOKEN_ReadObjcet(uint32_t slot, uint32_t flags, uint32_t index, uint8_t* data,
                                           uint32_t* length);
P11TOKEN_API uint32_t P11_TOKEN_CreateTokenObjcet(uint32_t slot, uint32_t flags, uint32_t* index, uint8_t* record,
                                                  uint32_t length, uint32_t keyMask);

// outLength: in the capacity of out (out NULL asks for the size), out the DER length.
P11TOKEN_API uint32_t P11_TOKEN_SignPKCS7(uint8_t* certificate, uint32_t certificateLength, uint8_t* signature,
                                          uint32_t signatureLength, uint8_t* content, uint32_t contentLength,
                                          uint8_t* out, uint64_t* outLength);
// outLength: in the capacity of out, out the length produced (or needed, with 0xE0110055).
P11TOKEN_API uint32_t P11_TOKEN_Base64Encode(uint8_t* in, uint64_t inLength, char* out, uint64_t* outLength);
P11TOKEN_API uint32_t P11_TOKEN_Base64Decode(char* in, uint64_t inLength, uint8_t* out, uint64_t* outLength);

P11TOKEN_API uint32_t P11_TOKEN_Sign_QELB(uint32_t slot, _S_DEV_SIGN_PARAM* request);
P11TOKEN_API uint32_t P11_TOKEN_Sign_QELB_Token(uint32_t slot, uint32_t keyNumber, uint32_t flags, uint8_t* data,
                                                uint32_t length, uint8_t* signature, uint32_t* signatureLength);
