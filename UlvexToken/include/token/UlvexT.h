// The token library's exported UlvexT_ functions. They return 0 or throw QBX::CQbxException with
// the status code, except for the results documented as returned.
#pragma once
#include <cstdint>

#include "token/DevConfig.h"
#include "UlvexEventInfo.h"

#define ULVEXT_API extern "C" __attribute__((visibility("default")))

// u64 version word 0x03010001 followed by the 36 entry points.
enum : unsigned { ULVEXT_FUNCTION_SLOTS = 37 };
enum : uint64_t { ULVEXT_FUNCTION_LIST_VERSION = 0x03010001 };

ULVEXT_API long UlvexT_GetFunctionList(uint64_t* out);
ULVEXT_API long UlvexT_ContextInit(uint32_t* offset);
ULVEXT_API long UlvexT_ContextFinal();
ULVEXT_API long UlvexT_AddCertToSystem();
// *count: in the capacity of ids (when given), out the number of slots.
ULVEXT_API long UlvexT_GetSlotList(uint32_t ignored, uint32_t* ids, uint32_t* count);
ULVEXT_API long UlvexT_AppendEventInfo(uint32_t ignored, _ULVEX_EVENT_INFO* record);
ULVEXT_API long UlvexT_WaitForEvent(uint32_t mode, uint32_t filter, _ULVEX_EVENT_INFO* record, uint32_t* offset);
ULVEXT_API long UlvexT_InitToken(uint32_t slot, _S_DEV_INITINFO* info);
// Returns the status of a failed header write (never throws for it).
ULVEXT_API long UlvexT_ClearToken(uint32_t slot, uint32_t resetLabel);
ULVEXT_API long UlvexT_GetRandBytes(uint32_t slot, uint8_t* out, uint32_t length);
// data must hold the parameter's layout; for the gets whose reply length varies, the sizes below,
// each the largest answer its commands can bring (a reply that would not fit throws 0xE0110004).
ULVEXT_API long UlvexT_ManTokenParam(uint32_t slot, uint32_t id, void* data);
enum : uint32_t {
    ULVEXT_PARAM_LIST8_SIZE = 4 + 8 * (4 + 256),  // 13 and 14: the total, eight entries of at most 256 bytes
    ULVEXT_PARAM_LIST6_SIZE = 4 + 6 * (4 + 256),  // 17: the total, six entries
    ULVEXT_PARAM_CHALLENGE_SIZE = 15 + 4 + 2046,  // 15: challenge, length, one reply of the monitor
    ULVEXT_PARAM_RECORD_SIZE = 4 + 256,           // 19: length, a reply of at most 256 bytes
    ULVEXT_PARAM_SHORT_SIZE = 1 + 255,            // 203: a length byte and at most 255 bytes, in and out
};
ULVEXT_API long UlvexT_GetDeviceInfo(uint32_t slot, uint32_t ignored, _S_DEV_CONFIG* out);
// *count: in the capacity of indexes (when given), out the number found; too small a capacity
// throws 0xE0110004 with *count the number needed.
ULVEXT_API long UlvexT_GetObjectList(uint32_t slot, uint32_t mask, uint32_t* indexes, uint32_t* count);
ULVEXT_API long UlvexT_CreateObject(uint32_t slot, uint32_t flags, uint32_t* index, uint8_t* data, uint32_t length,
                                    uint32_t keyMask);
// *length: in the capacity of data (when both are given), out the object's size; too small a
// capacity throws 0xE0110004 with *length the size needed.
ULVEXT_API long UlvexT_ReadObject(uint32_t slot, uint32_t flags, uint32_t index, uint8_t* data, uint32_t* length);
// *length: in the capacity of out (when given), out the bytes written or needed (0xE0110004 returned
// when they do not fit).
ULVEXT_API long UlvexT_ReadObjectEx(uint32_t slot, uint32_t mask, uint8_t* out, uint32_t* length);
ULVEXT_API long UlvexT_UpdateObject(uint32_t slot, uint32_t flags, uint32_t index, uint8_t* data, uint32_t length);
ULVEXT_API long UlvexT_DeleteObject(uint32_t slot, uint32_t flags, uint32_t index, uint32_t keyMask);
ULVEXT_API long UlvexT_Login(uint32_t slot, uint32_t userType, uint8_t* pin, uint32_t length);
ULVEXT_API long UlvexT_Logout(uint32_t slot, uint32_t ignored);
ULVEXT_API long UlvexT_SetPin(uint32_t slot, uint32_t userType, uint8_t* pin1, uint32_t len1, uint8_t* pin2,
                              uint32_t len2);
ULVEXT_API long UlvexT_ChangePin(uint32_t slot, uint32_t userType, uint8_t* oldPin, uint32_t oldLen, uint8_t* newPin,
                                 uint32_t newLen);
ULVEXT_API long UlvexT_ReloadPin(uint32_t slot, uint8_t* soPin, uint32_t soLen, uint8_t* newPin, uint32_t newLen);
ULVEXT_API long UlvexT_GeneratePairKey(uint32_t slot, uint32_t* keyNumber, uint32_t bits, uint8_t* retry,
                                       uint32_t ignored);
ULVEXT_API long UlvexT_GeneratePairKeyEx(uint32_t slot, uint32_t type, _S_DEV_KEYPAIRINFO* info, uint32_t* keyNumber,
                                         uint32_t* keyNumber2);
ULVEXT_API long UlvexT_ImportPairKey(uint32_t slot, uint32_t* keyNumber, uint32_t flags, uint8_t* blob,
                                     uint32_t blobLength);
ULVEXT_API long UlvexT_ExportPairKey(uint32_t slot, uint32_t keyNumber, uint32_t flags, uint8_t* out,
                                     uint32_t* length);
ULVEXT_API long UlvexT_RsaEncrypt(uint32_t slot, uint32_t keyNumber, uint8_t* in, uint32_t inLength, uint8_t* out,
                                  uint32_t* outLength);
ULVEXT_API long UlvexT_RsaDecrypt(uint32_t slot, uint32_t keyNumber, uint8_t* in, uint32_t inLength, uint8_t* out,
                                  uint32_t* outLength);
ULVEXT_API long UlvexT_RsaSign(uint32_t slot, uint32_t keyNumber, uint32_t flags, uint8_t* data, uint32_t length,
                               uint8_t* signature, uint32_t* signatureLength);
ULVEXT_API long UlvexT_RsaVerify(uint32_t slot, uint32_t keyNumber, uint32_t flags, uint8_t* in, uint32_t inLength,
                                 uint8_t* out, uint32_t* outLength);
ULVEXT_API long UlvexT_DevAlgCalc(uint32_t slot, uint32_t operation, uint32_t algorithmFlags, uint8_t* key,
                                  uint8_t* in, uint32_t inLength, uint8_t* out, uint32_t* outLength);
ULVEXT_API long UlvexT_EccSign(uint32_t slot, uint32_t keyNumber, uint32_t flags, uint8_t* in, uint32_t inLength,
                               uint8_t* out, uint32_t* outLength);
ULVEXT_API long UlvexT_EccVerify(uint32_t slot, uint32_t keyNumber, uint32_t flags, uint8_t* in, uint32_t inLength,
                                 uint8_t* out, uint32_t* outLength);
ULVEXT_API long UlvexT_EccEncrypt(uint32_t slot, uint32_t keyNumber, uint8_t* in, uint32_t inLength, uint8_t* out,
                                  uint32_t* outLength);
ULVEXT_API long UlvexT_EccDecrypt(uint32_t slot, uint32_t keyNumber, uint8_t* in, uint32_t inLength, uint8_t* out,
                                  uint32_t* outLength);

// Helpers that no program calls: 16 bytes of a random key, and the masked form of a PIN key.
ULVEXT_API void _GenLocalRandKey(uint8_t* out);
ULVEXT_API void _GetMaskedPinKey(uint8_t* in, uint8_t* out);
ULVEXT_API void _GetNoMaskPinKey(uint8_t* in, uint8_t* out);
