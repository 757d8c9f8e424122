// The token library's P11_TOKEN_ functions that the module calls. They are bound weakly: a token
// library that does not export one yet leaves it null, and the module then answers that status
// through TOKEN_CALL instead of failing to load.
#pragma once
#include <cstdint>

#include "p11/Cryptoki.h"
#include "token/DevAlgData.h"

// The weak attribute lets the link succeed when the symbol is absent, and its address is then
// null. C linkage carries no parameter types, so a signature here that differs from the library's
// is not reported by the linker and would pass wrong arguments at run time.
#define P11_TOKEN_WEAK extern "C" __attribute__((weak))

P11_TOKEN_WEAK uint32_t P11_TOKEN_ContextInit();
P11_TOKEN_WEAK uint32_t P11_TOKEN_ContextFinal();
P11_TOKEN_WEAK uint32_t P11_TOKEN_CleanCache(uint32_t slot, uint32_t types);
// Counts, handles and attribute types are 64 bits wide in this interface, while slots and many
// buffer lengths are 32. Callers holding a CK_ULONG have to narrow it for the latter, and should
// check the range where a cut value would matter.
P11_TOKEN_WEAK uint32_t P11_TOKEN_GetSlotList(uint8_t tokenPresent, uint64_t* slots, uint64_t* count);
P11_TOKEN_WEAK uint32_t P11_TOKEN_GetSlotInfo(uint32_t slot, void* info);
P11_TOKEN_WEAK uint32_t P11_TOKEN_GetTokenInfo(uint32_t slot, uint8_t* info, void* config);
P11_TOKEN_WEAK uint32_t P11_TOKEN_InitToken(uint32_t slot, void* initInfo);
P11_TOKEN_WEAK uint32_t P11_TOKEN_InitPIN(uint32_t slot, uint8_t* pin, uint32_t length);
P11_TOKEN_WEAK uint32_t P11_TOKEN_SetPIN(uint32_t slot, uint32_t userType, uint8_t* oldPin, uint32_t oldLength,
                                         uint8_t* newPin, uint32_t newLength);
P11_TOKEN_WEAK uint32_t P11_TOKEN_Login(uint32_t slot, uint32_t userType, uint8_t* pin, uint32_t length);
P11_TOKEN_WEAK uint32_t P11_TOKEN_LogOut(uint32_t slot);
// C_WaitForSlotEvent passes mode 0 to wait and 1 to return at once, and reads the type and slot
// back from record.
P11_TOKEN_WEAK uint32_t P11_TOKEN_WaitEvent(uint32_t mode, uint32_t filter, void* record);
P11_TOKEN_WEAK uint32_t P11_TOKEN_GetMechanismList(uint32_t slot, uint64_t* types, uint64_t* count);
P11_TOKEN_WEAK uint32_t P11_TOKEN_GetMechanismInfo(uint32_t slot, uint64_t type, uint64_t* info);
// One function serves both directions: C_SeedRandom passes a seed and no output, C_GenerateRandom
// an output and no seed.
P11_TOKEN_WEAK uint32_t P11_TOKEN_GenerateRandom(uint32_t slot, uint8_t* seed, uint32_t seedLength, uint8_t* out,
                                                 uint32_t length);
P11_TOKEN_WEAK uint32_t P11_TOKEN_SignPKCS7(uint8_t* certificate, uint32_t certificateLength, uint8_t* signature,
                                            uint32_t signatureLength, uint8_t* content, uint32_t contentLength,
                                            uint8_t* out, uint64_t* outLength);
P11_TOKEN_WEAK uint32_t P11_TOKEN_Base64Encode(uint8_t* in, uint64_t inLength, char* out, uint64_t* outLength);
P11_TOKEN_WEAK uint32_t P11_TOKEN_Base64Decode(char* in, uint64_t inLength, uint8_t* out, uint64_t* outLength);
// The object calls take a handle and no slot, so the handle alone has to identify the object
// across slots.
P11_TOKEN_WEAK uint32_t P11_TOKEN_GetAttribute(uint64_t handle, CK_ATTRIBUTE* pTemplate, uint64_t count);
P11_TOKEN_WEAK uint32_t P11_TOKEN_SetAttribute(uint64_t handle, CK_ATTRIBUTE* pTemplate, uint64_t count);
// The spelling of the name is the symbol that is looked up. Changing it here would not fail the
// build: the weak reference would be null if the library lacks the new name, and object creation
// would answer P11_TOKEN_MISSING.
P11_TOKEN_WEAK uint32_t P11_TOKEN_CreateObjcet(uint32_t slot, uint64_t owner, CK_ATTRIBUTE* pTemplate, uint64_t count,
                                               uint64_t* handle);
P11_TOKEN_WEAK uint32_t P11_TOKEN_DeleteObject(uint64_t handle);
P11_TOKEN_WEAK uint32_t P11_TOKEN_GetObjectSize(uint64_t handle, uint64_t* size);
// The three search calls belong together and take no session or search handle, so two searches
// must not be interleaved. P11_SearchAll runs Init, the batches and Final in one go for this
// reason.
P11_TOKEN_WEAK uint32_t P11_TOKEN_FindObjectsInit(uint32_t slot, CK_ATTRIBUTE* pTemplate, uint64_t count);
P11_TOKEN_WEAK uint32_t P11_TOKEN_FindObjects(uint64_t* handles, uint64_t max, uint64_t* found);
P11_TOKEN_WEAK uint32_t P11_TOKEN_FindObjectsFinal();
// The cipher state lives in the caller's CK_DEVALG_DATA, which has to be the same object from Init
// through Update to Final.
P11_TOKEN_WEAK uint32_t P11_TOKEN_EncryptInit(CK_DEVALG_DATA* context, CK_MECHANISM* mechanism, uint64_t keyHandle);
P11_TOKEN_WEAK uint32_t P11_TOKEN_EncryptUpdate(CK_DEVALG_DATA* context, uint8_t* in, uint64_t inLength, uint8_t* out,
                                                uint64_t* outLength);
P11_TOKEN_WEAK uint32_t P11_TOKEN_EncryptFinal(CK_DEVALG_DATA* context, uint8_t* out, uint64_t* outLength);
P11_TOKEN_WEAK uint32_t P11_TOKEN_DecryptInit(CK_DEVALG_DATA* context, CK_MECHANISM* mechanism, uint64_t keyHandle);
// Hands the digest state back through context. The later digest calls take that pointer along with
// the slot, so the caller must keep both.
P11_TOKEN_WEAK uint32_t P11_TOKEN_DigestInit(uint32_t slot, void** context, uint64_t mechanism);
P11_TOKEN_WEAK uint32_t P11_TOKEN_Digest(uint32_t slot, void* context, uint8_t* data, uint32_t length, uint8_t* out,
                                         uint64_t* outLength);
P11_TOKEN_WEAK uint32_t P11_TOKEN_DigestUpdate(uint32_t slot, void* context, uint8_t* data, uint32_t length);
P11_TOKEN_WEAK uint32_t P11_TOKEN_DigestFinal(uint32_t slot, void* context, uint8_t* out, uint64_t* outLength);
P11_TOKEN_WEAK uint32_t P11_TOKEN_Sign(uint64_t keyHandle, CK_MECHANISM* mechanism, uint8_t* data, uint64_t length,
                                       uint8_t* signature, uint64_t* signatureLength);
// Unlike signing, which works from a key handle, verifying names the slot and a key number and can
// be given the public key itself.
P11_TOKEN_WEAK uint32_t P11_TOKEN_Verify(uint32_t slot, uint8_t keyNumber, uint8_t* publicKey, CK_MECHANISM* mechanism,
                                         uint8_t* signature, uint32_t signatureLength, uint8_t* data,
                                         uint64_t dataLength);
P11_TOKEN_WEAK uint32_t P11_TOKEN_GeneratePairKey(uint32_t slot, uint32_t bits, uint8_t* exponent, uint32_t ignored,
                                                  uint8_t* keyNumber, uint8_t* publicKey, uint64_t* publicKeyLength);

// The status the module takes for a function the token library does not provide (not supported).
enum : uint32_t { P11_TOKEN_MISSING = 0xE0110003 };
// Tests the address before calling, since calling an absent weak function would jump to address
// zero. The arguments are evaluated only when the function exists: with no ContextInit in the
// library, TOKEN_CALL(P11_TOKEN_ContextInit) is simply 0xE0110003.
#define TOKEN_CALL(fn, ...) ((fn) ? (fn)(__VA_ARGS__) : P11_TOKEN_MISSING)
