// The older adapter over the token library's UlvexT_ interface: storing an object record in the
// key's object store and exporting a key pair's public key, with its own status map.
#pragma once
#include <cstdint>

#include "p11/Cryptoki.h"

// Token-library status (32 bits) to PKCS#11 return value for these two calls only; unknown
// statuses give CKR_DEVICE_ERROR, 0xE0110007 passes through unchanged.
CK_RV X_ErrorToP11Convert(uint32_t status);

// Stores record as a private (isPrivate != 0) or public object, reserving key number keyIndex (0: none).
CK_RV TOKEN_CreateObject(CK_SLOT_ID slot, int isPrivate, unsigned char* record, CK_ULONG length, CK_ULONG* pIndex,
                         uint8_t keyIndex);
// out must hold the largest export, TOKEN_EXPORT_SIZE bytes: the token library is told so.
enum : uint32_t { TOKEN_EXPORT_SIZE = 2304 };
CK_RV TOKEN_ExportPairKey(CK_SLOT_ID slot, uint32_t flags, uint8_t keyIndex, unsigned char* out, CK_ULONG* pulOutLen);

// The store's key-number mask for a key index: bit keyIndex - 1, none for 0.
inline uint32_t P11_KeyMask(uint8_t keyIndex) { return keyIndex ? 1u << (keyIndex - 1) : 0; }
