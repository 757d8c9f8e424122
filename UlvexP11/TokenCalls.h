// The token library's P11_TOKEN_ functions that the module calls. They are bound weakly: a token
// library that does not export one yet leaves it null, and the module then answers that status
// through TOKEN_CALL instead of failing to load.
#pragma once
#include <cstdint>

#define P11_TOKEN_WEAK extern "C" __attribute__((weak))

P11_TOKEN_WEAK uint32_t P11_TOKEN_ContextInit();
P11_TOKEN_WEAK uint32_t P11_TOKEN_ContextFinal();
P11_TOKEN_WEAK uint32_t P11_TOKEN_CleanCache(uint32_t slot, uint32_t types);
P11_TOKEN_WEAK uint32_t P11_TOKEN_GetSlotList(uint8_t tokenPresent, uint64_t* slots, uint64_t* count);
P11_TOKEN_WEAK uint32_t P11_TOKEN_GetSlotInfo(uint32_t slot, void* info);
P11_TOKEN_WEAK uint32_t P11_TOKEN_GetTokenInfo(uint32_t slot, uint8_t* info, void* config);
P11_TOKEN_WEAK uint32_t P11_TOKEN_InitToken(uint32_t slot, void* initInfo);
P11_TOKEN_WEAK uint32_t P11_TOKEN_InitPIN(uint32_t slot, uint8_t* pin, uint32_t length);
P11_TOKEN_WEAK uint32_t P11_TOKEN_SetPIN(uint32_t slot, uint32_t userType, uint8_t* oldPin, uint32_t oldLength,
                                         uint8_t* newPin, uint32_t newLength);
P11_TOKEN_WEAK uint32_t P11_TOKEN_Login(uint32_t slot, uint32_t userType, uint8_t* pin, uint32_t length);
P11_TOKEN_WEAK uint32_t P11_TOKEN_LogOut(uint32_t slot);
P11_TOKEN_WEAK uint32_t P11_TOKEN_WaitEvent(uint32_t mode, uint32_t filter, void* record);
P11_TOKEN_WEAK uint32_t P11_TOKEN_GetMechanismList(uint32_t slot, uint64_t* types, uint64_t* count);
P11_TOKEN_WEAK uint32_t P11_TOKEN_GetMechanismInfo(uint32_t slot, uint64_t type, uint64_t* info);
P11_TOKEN_WEAK uint32_t P11_TOKEN_GenerateRandom(uint32_t slot, uint8_t* seed, uint32_t seedLength, uint8_t* out,
                                                 uint32_t length);
P11_TOKEN_WEAK uint32_t P11_TOKEN_SignPKCS7(uint8_t* certificate, uint32_t certificateLength, uint8_t* signature,
                                            uint32_t signatureLength, uint8_t* content, uint32_t contentLength,
                                            uint8_t* out, uint64_t* outLength);
P11_TOKEN_WEAK uint32_t P11_TOKEN_Base64Encode(uint8_t* in, uint64_t inLength, char* out, uint64_t* outLength);
P11_TOKEN_WEAK uint32_t P11_TOKEN_Base64Decode(char* in, uint64_t inLength, uint8_t* out, uint64_t* outLength);

// The status the module takes for a function the token library does not provide (not supported).
enum : uint32_t { P11_TOKEN_MISSING = 0xE0110003 };
#define TOKEN_CALL(fn, ...) ((fn) ? (fn)(__VA_ARGS__) : P11_TOKEN_MISSING)
