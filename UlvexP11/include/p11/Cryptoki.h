// The module's PKCS#11 interface: base types, records, return values, flags and the function list.
// Records are 1-byte packed unless ULVEX_P11_NATURAL_LAYOUT is defined, which gives this platform's
// natural layout (what standard PKCS#11 programs here read). Both builds use these types only.
#pragma once
#include <cstddef>
#include <cstdint>

#include "token/P11Types.h"  // CK_ATTRIBUTE, CK_MECHANISM (same layout in both builds)

// Text, characters and booleans are all the same unsigned byte, so they can be copied into one
// another freely, and text needs a cast before it can be used as char.
typedef unsigned char CK_BYTE;
typedef CK_BYTE CK_CHAR;
typedef CK_BYTE CK_UTF8CHAR;
typedef CK_BYTE CK_BBOOL;
// The width follows the platform's long, which is 8 bytes on 64-bit Linux but 4 on 64-bit Windows.
// The assertion below the typedefs holds it to 8.
typedef unsigned long CK_ULONG;
typedef long CK_LONG;
typedef CK_ULONG CK_FLAGS;
// As an unsigned 64-bit type it carries 32-bit vendor statuses such as 0xE0110007 without sign
// extension, so they compare equal to their written value.
typedef CK_ULONG CK_RV;
// This and the following names are aliases of one integer type, not distinct types. The compiler
// will not notice a slot number passed where a session or object handle belongs, so argument order
// needs care.
typedef CK_ULONG CK_SLOT_ID;
typedef CK_ULONG CK_SESSION_HANDLE;
typedef CK_ULONG CK_OBJECT_HANDLE;
typedef CK_ULONG CK_USER_TYPE;
typedef CK_ULONG CK_STATE;
typedef CK_ULONG CK_MECHANISM_TYPE;
typedef CK_ULONG CK_ATTRIBUTE_TYPE;
typedef CK_ULONG CK_NOTIFICATION;
typedef void* CK_VOID_PTR;
typedef CK_BYTE* CK_BYTE_PTR;
typedef CK_ULONG* CK_ULONG_PTR;
typedef CK_ATTRIBUTE* CK_ATTRIBUTE_PTR;
typedef CK_MECHANISM* CK_MECHANISM_PTR;
// The notification callback names the session and the event, and gets back the application pointer
// that was given when the session was opened.
typedef CK_RV (*CK_NOTIFY)(CK_SESSION_HANDLE, CK_NOTIFICATION, CK_VOID_PTR);
// Creating a mutex returns it through a pointer to pointer. The other three callbacks take that
// same opaque pointer.
typedef CK_RV (*CK_CREATEMUTEX)(CK_VOID_PTR*);
typedef CK_RV (*CK_DESTROYMUTEX)(CK_VOID_PTR);
typedef CK_RV (*CK_LOCKMUTEX)(CK_VOID_PTR);
typedef CK_RV (*CK_UNLOCKMUTEX)(CK_VOID_PTR);

// The record sizes and byte offsets asserted below are built on 8-byte values. A platform with a
// 4-byte long stops here with a clear message instead of producing another binary layout.
static_assert(sizeof(CK_ULONG) == 8, "CK_ULONG, CK_FLAGS, CK_RV and handles are 8 bytes");

#ifndef ULVEX_P11_NATURAL_LAYOUT
#pragma pack(push, 1)
// Remembers that a packing push is open. The matching pop and the packed-only assertions test this
// name, so they cannot get out of step with the push.
#define ULVEX_P11_PACKED 1
#endif

// Two single bytes need no alignment, so this record is 2 bytes in both layouts. What differs is
// the padding after it when an 8-byte field follows.
struct CK_VERSION {
    CK_BYTE major;
    CK_BYTE minor;
};

// The one data record here whose inner offsets change with the layout. Packed, flags follows
// directly at 2 + 32 = 34. In the natural layout it moves to 40, the description to 48 and the
// library version to 80, and the whole grows from 76 to 88 bytes. A program built for one layout
// misreads the other.
struct CK_INFO {
    CK_VERSION cryptokiVersion;
    CK_UTF8CHAR manufacturerID[32];
    CK_FLAGS flags;
    CK_UTF8CHAR libraryDescription[32];
    CK_VERSION libraryVersion;
};

// The offsets are the same in both layouts, since flags falls on 96. Only the end differs: 108
// bytes packed, padded to 112 in the natural layout, which matters for arrays and for copying the
// whole record.
struct CK_SLOT_INFO {
    CK_UTF8CHAR slotDescription[64];
    CK_UTF8CHAR manufacturerID[32];
    CK_FLAGS flags;
    CK_VERSION hardwareVersion;
    CK_VERSION firmwareVersion;
};

// The texts end at 96, eleven 8-byte values at 184, the versions at 188 and the time at 204. No
// inner gap arises in either layout, but the natural record is padded to 208 bytes, so a packed
// 204-byte buffer must not be read as this type there.
struct CK_TOKEN_INFO {
    // The texts are fixed-width and blank-padded by PKCS#11 convention, with no terminating null,
    // so string functions that look for one would run on into the next field.
    CK_UTF8CHAR label[32];
    CK_UTF8CHAR manufacturerID[32];
    CK_UTF8CHAR model[16];
    CK_CHAR serialNumber[16];
    // The eleven 8-byte fields starting here are in the order of the words array in
    // C_GetTokenInfo. Moving one would break the index used there.
    CK_FLAGS flags;
    CK_ULONG ulMaxSessionCount;
    CK_ULONG ulSessionCount;
    CK_ULONG ulMaxRwSessionCount;
    CK_ULONG ulRwSessionCount;
    // The maximum comes before the minimum, which is easy to swap when filling the record by
    // position.
    CK_ULONG ulMaxPinLen;
    CK_ULONG ulMinPinLen;
    CK_ULONG ulTotalPublicMemory;
    CK_ULONG ulFreePublicMemory;
    CK_ULONG ulTotalPrivateMemory;
    CK_ULONG ulFreePrivateMemory;
    CK_VERSION hardwareVersion;
    CK_VERSION firmwareVersion;
    // Holds 16 characters and, like the other texts, no terminating null.
    CK_CHAR utcTime[16];
};

// Four 8-byte fields leave no room for padding, so the size is 32 in both layouts.
struct CK_SESSION_INFO {
    CK_SLOT_ID slotID;
    CK_STATE state;
    CK_FLAGS flags;
    CK_ULONG ulDeviceError;
};

struct CK_MECHANISM_INFO {
    CK_ULONG ulMinKeySize;
    CK_ULONG ulMaxKeySize;
    CK_FLAGS flags;
};

// Four callbacks, flags and a pointer, 8 bytes each, give 48 bytes in both layouts. The caller
// fills this record and passes it to C_Initialize as a plain void pointer, so nothing checks its
// type at the call.
struct CK_C_INITIALIZE_ARGS {
    CK_CREATEMUTEX CreateMutex;
    CK_DESTROYMUTEX DestroyMutex;
    CK_LOCKMUTEX LockMutex;
    CK_UNLOCKMUTEX UnlockMutex;
    CK_FLAGS flags;
    CK_VOID_PTR pReserved;
};

#ifdef ULVEX_P11_PACKED
#pragma pack(pop)
// These checks apply to the packed build only, because the natural layout has other sizes for the
// three records that contain versions.
static_assert(sizeof(CK_INFO) == 76, "CK_INFO");
// Follows the fields: 2 + 32 = 34 for flags, 8 more for the description at 42, and 32 more for the
// version at 74.
static_assert(offsetof(CK_INFO, flags) == 34 && offsetof(CK_INFO, libraryDescription) == 42 &&
                  offsetof(CK_INFO, libraryVersion) == 74, "CK_INFO fields");
// 64 + 32 + 8 + 2 + 2 bytes, the same size as the form the token library writes for C_GetSlotInfo.
static_assert(sizeof(CK_SLOT_INFO) == 108, "CK_SLOT_INFO");
static_assert(sizeof(CK_TOKEN_INFO) == 204, "CK_TOKEN_INFO");
// Pins both ends of the run of 8-byte values: (184 - 96) / 8 = 11, the number of words
// C_GetTokenInfo copies.
static_assert(offsetof(CK_TOKEN_INFO, flags) == 96 && offsetof(CK_TOKEN_INFO, hardwareVersion) == 184,
              "CK_TOKEN_INFO fields");
#endif
// Stands outside the packed block on purpose: records made only of 8-byte fields must have this
// size in either build.
static_assert(sizeof(CK_SESSION_INFO) == 32, "CK_SESSION_INFO");
static_assert(sizeof(CK_MECHANISM_INFO) == 24, "CK_MECHANISM_INFO");

typedef CK_INFO* CK_INFO_PTR;
typedef CK_SLOT_INFO* CK_SLOT_INFO_PTR;
typedef CK_TOKEN_INFO* CK_TOKEN_INFO_PTR;
typedef CK_SESSION_INFO* CK_SESSION_INFO_PTR;
typedef CK_MECHANISM_INFO* CK_MECHANISM_INFO_PTR;
typedef CK_SLOT_ID* CK_SLOT_ID_PTR;
typedef CK_SESSION_HANDLE* CK_SESSION_HANDLE_PTR;
typedef CK_OBJECT_HANDLE* CK_OBJECT_HANDLE_PTR;
typedef CK_MECHANISM_TYPE* CK_MECHANISM_TYPE_PTR;

// Return values.
enum : CK_RV {
    // The enum's underlying type is CK_RV, so the constants compare with a returned value at full
    // width. The numbers are part of the binary interface and are compiled into client programs,
    // so an existing one must not change.
    CKR_OK = 0x0,
    CKR_HOST_MEMORY = 0x2,
    CKR_SLOT_ID_INVALID = 0x3,
    CKR_GENERAL_ERROR = 0x5,
    CKR_FUNCTION_FAILED = 0x6,
    CKR_ARGUMENTS_BAD = 0x7,
    CKR_ACTION_PROHIBITED = 0x1B,
    // The answer of a non-blocking C_WaitForSlotEvent that met no arrival or removal. It is an
    // ordinary outcome for a polling client, not a failure.
    CKR_NO_EVENT = 0x8,
    CKR_ATTRIBUTE_TYPE_INVALID = 0x12,
    CKR_ATTRIBUTE_VALUE_INVALID = 0x13,
    CKR_DATA_INVALID = 0x20,
    CKR_DATA_LEN_RANGE = 0x21,
    CKR_DEVICE_ERROR = 0x30,
    CKR_DEVICE_MEMORY = 0x31,
    // Beyond an absent device, this is also what P11_SessionKeyHere returns when the slot now
    // serves another key than the one the session was opened with, after closing that session.
    CKR_DEVICE_REMOVED = 0x32,
    CKR_ENCRYPTED_DATA_INVALID = 0x40,
    CKR_FUNCTION_CANCELED = 0x50,
    CKR_FUNCTION_NOT_SUPPORTED = 0x54,
    CKR_KEY_SIZE_RANGE = 0x62,
    CKR_KEY_FUNCTION_NOT_PERMITTED = 0x68,
    CKR_MECHANISM_INVALID = 0x70,
    CKR_OBJECT_HANDLE_INVALID = 0x82,
    // A session's second P11_SearchStart before P11_SearchEnd gets this. Reading or ending a
    // search that was not started gets the next value, CKR_OPERATION_NOT_INITIALIZED.
    CKR_OPERATION_ACTIVE = 0x90,
    CKR_OPERATION_NOT_INITIALIZED = 0x91,
    // In X_ErrorToP11Convert a wrong PIN gives this while tries remain and CKR_PIN_LOCKED once
    // none do, so a client can tell whether asking again makes sense.
    CKR_PIN_INCORRECT = 0xA0,
    CKR_PIN_INVALID = 0xA1,
    CKR_PIN_LEN_RANGE = 0xA2,
    CKR_PIN_LOCKED = 0xA4,
    CKR_SESSION_HANDLE_INVALID = 0xB3,
    CKR_SESSION_PARALLEL_NOT_SUPPORTED = 0xB4,
    CKR_SESSION_READ_ONLY = 0xB5,
    CKR_SESSION_EXISTS = 0xB6,
    CKR_SESSION_READ_ONLY_EXISTS = 0xB7,
    CKR_SESSION_READ_WRITE_SO_EXISTS = 0xB8,
    CKR_SIGNATURE_INVALID = 0xC0,
    CKR_TEMPLATE_INCONSISTENT = 0xD1,
    CKR_USER_ALREADY_LOGGED_IN = 0x100,
    CKR_USER_NOT_LOGGED_IN = 0x101,
    CKR_USER_TYPE_INVALID = 0x103,
    CKR_BUFFER_TOO_SMALL = 0x150,
    CKR_CURVE_NOT_SUPPORTED = 0x140,
    CKR_CRYPTOKI_NOT_INITIALIZED = 0x190,
    CKR_CRYPTOKI_ALREADY_INITIALIZED = 0x191,
};

// Session flags and states, user types, event flags.
enum : CK_FLAGS {
    // Belongs to C_WaitForSlotEvent alone, while the flags after it describe sessions. That entry
    // passes the masked bit on as the library's mode, so its value of 1 matters beyond this
    // interface.
    CKF_DONT_BLOCK = 0x1,
    CKF_RW_SESSION = 0x2,
    CKF_SERIAL_SESSION = 0x4,
    CKF_REUSE_SESSION = 0x10000,  // vendor: an open call on the slot answers this session again
};
enum : CK_STATE {
    // The session kind and the login are folded into one number. A user login is state 1 or 3
    // depending on the kind, so a test for it has to name both, as P11_UserStateStillHolds does.
    // The security officer has only a read-write state.
    CKS_RO_PUBLIC_SESSION = 0,
    CKS_RO_USER_FUNCTIONS = 1,
    CKS_RW_PUBLIC_SESSION = 2,
    CKS_RW_USER_FUNCTIONS = 3,
    CKS_RW_SO_FUNCTIONS = 4,
};
// The values are passed on as numbers: 0 is the security officer, so a zeroed variable does not
// mean an ordinary user.
enum : CK_USER_TYPE { CKU_SO = 0, CKU_USER = 1, CKU_CONTEXT_SPECIFIC = 2 };

// Token flags of the PIN counters.
enum : CK_FLAGS {
    // The security officer's three bits are the user's shifted left by four: 0x10000 becomes
    // 0x100000. C_GetTokenInfo clears a count-low bit when the locked bit beside it is set.
    // 0x10000 is also CKF_REUSE_SESSION and CKF_GENERATE_KEY_PAIR, so a flag has meaning only
    // together with the field it came from.
    CKF_USER_PIN_COUNT_LOW = 0x10000,
    CKF_USER_PIN_FINAL_TRY = 0x20000,
    CKF_USER_PIN_LOCKED = 0x40000,
    CKF_SO_PIN_COUNT_LOW = 0x100000,
    CKF_SO_PIN_FINAL_TRY = 0x200000,
    CKF_SO_PIN_LOCKED = 0x400000,
};
// A length that cannot be given (an absent attribute, a value too large for the caller's buffer).
constexpr CK_ULONG CK_UNAVAILABLE_INFORMATION = ~CK_ULONG{0};

// Mechanism flags.
enum : CK_FLAGS {
    // These bits appear in the flags of CK_MECHANISM_INFO, which C_GetMechanismInfo copies from
    // the library's third value without filtering. A client may therefore see bits that have no
    // name here.
    CKF_ENCRYPT = 0x100,
    CKF_DECRYPT = 0x200,
    CKF_DIGEST = 0x400,
    CKF_SIGN = 0x800,
    CKF_VERIFY = 0x2000,
    CKF_GENERATE = 0x8000,
    CKF_GENERATE_KEY_PAIR = 0x10000,
};

// The single list of entries, from which the pointer types, the exported declarations and the
// function list are all made. Each row gives a name and its parameters, in parentheses so that
// their commas do not split the macro argument. The row order becomes the order of the function
// list, so new entries belong at the end. Each row but the last needs its closing backslash.
#define CK_ENTRY_TYPES(X)                                                                                      \
    X(C_Initialize, (CK_VOID_PTR pInitArgs))                                                                   \
    X(C_Finalize, (CK_VOID_PTR pReserved))                                                                     \
    X(C_GetInfo, (CK_INFO_PTR pInfo))                                                                          \
    X(C_GetFunctionList, (struct CK_FUNCTION_LIST_EX * *ppFunctionList))                                       \
    X(C_GetSlotList, (CK_BBOOL tokenPresent, CK_SLOT_ID_PTR pSlotList, CK_ULONG_PTR pulCount))                 \
    X(C_GetSlotInfo, (CK_SLOT_ID slotID, CK_SLOT_INFO_PTR pInfo))                                              \
    X(C_GetTokenInfo, (CK_SLOT_ID slotID, CK_TOKEN_INFO_PTR pInfo))                                            \
    X(C_GetMechanismList, (CK_SLOT_ID slotID, CK_MECHANISM_TYPE_PTR pMechanismList, CK_ULONG_PTR pulCount))    \
    X(C_GetMechanismInfo, (CK_SLOT_ID slotID, CK_MECHANISM_TYPE type, CK_MECHANISM_INFO_PTR pInfo))            \
    X(C_InitToken, (CK_SLOT_ID slotID, CK_UTF8CHAR * pPin, CK_ULONG ulPinLen, CK_UTF8CHAR * pLabel))           \
    X(C_InitPIN, (CK_SESSION_HANDLE hSession, CK_UTF8CHAR * pPin, CK_ULONG ulPinLen))                          \
    X(C_SetPIN, (CK_SESSION_HANDLE hSession, CK_UTF8CHAR * pOldPin, CK_ULONG ulOldLen, CK_UTF8CHAR * pNewPin,  \
                 CK_ULONG ulNewLen))                                                                           \
    X(C_OpenSession, (CK_SLOT_ID slotID, CK_FLAGS flags, CK_VOID_PTR pApplication, CK_NOTIFY Notify,          \
                      CK_SESSION_HANDLE_PTR phSession))                                                        \
    X(C_CloseSession, (CK_SESSION_HANDLE hSession))                                                            \
    X(C_CloseAllSessions, (CK_SLOT_ID slotID))                                                                 \
    X(C_GetSessionInfo, (CK_SESSION_HANDLE hSession, CK_SESSION_INFO_PTR pInfo))                               \
    X(C_GetOperationState, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pOperationState,                           \
                            CK_ULONG_PTR pulOperationStateLen))                                                \
    X(C_SetOperationState, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pOperationState,                           \
                            CK_ULONG ulOperationStateLen, CK_OBJECT_HANDLE hEncryptionKey,                     \
                            CK_OBJECT_HANDLE hAuthenticationKey))                                              \
    X(C_Login, (CK_SESSION_HANDLE hSession, CK_USER_TYPE userType, CK_UTF8CHAR * pPin, CK_ULONG ulPinLen))     \
    X(C_Logout, (CK_SESSION_HANDLE hSession))                                                                  \
    X(C_CreateObject, (CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount,               \
                       CK_OBJECT_HANDLE_PTR phObject))                                                         \
    X(C_CopyObject, (CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate,         \
                     CK_ULONG ulCount, CK_OBJECT_HANDLE_PTR phNewObject))                                      \
    X(C_DestroyObject, (CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject))                                 \
    X(C_GetObjectSize, (CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ULONG_PTR pulSize))           \
    X(C_GetAttributeValue, (CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate,  \
                            CK_ULONG ulCount))                                                                 \
    X(C_SetAttributeValue, (CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate,  \
                            CK_ULONG ulCount))                                                                 \
    X(C_FindObjectsInit, (CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount))           \
    X(C_FindObjects, (CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE_PTR phObject, CK_ULONG ulMaxObjectCount,    \
                      CK_ULONG_PTR pulObjectCount))                                                            \
    X(C_FindObjectsFinal, (CK_SESSION_HANDLE hSession))                                                        \
    X(C_EncryptInit, (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey))         \
    X(C_Encrypt, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pEncryptedData, \
                  CK_ULONG_PTR pulEncryptedDataLen))                                                           \
    X(C_EncryptUpdate, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen,                     \
                        CK_BYTE_PTR pEncryptedPart, CK_ULONG_PTR pulEncryptedPartLen))                         \
    X(C_EncryptFinal, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pLastEncryptedPart,                             \
                       CK_ULONG_PTR pulLastEncryptedPartLen))                                                  \
    X(C_DecryptInit, (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey))         \
    X(C_Decrypt, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedData, CK_ULONG ulEncryptedDataLen,         \
                  CK_BYTE_PTR pData, CK_ULONG_PTR pulDataLen))                                                 \
    X(C_DecryptUpdate, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedPart, CK_ULONG ulEncryptedPartLen,   \
                        CK_BYTE_PTR pPart, CK_ULONG_PTR pulPartLen))                                           \
    X(C_DecryptFinal, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pLastPart, CK_ULONG_PTR pulLastPartLen))        \
    X(C_DigestInit, (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism))                                 \
    X(C_Digest, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pDigest,       \
                 CK_ULONG_PTR pulDigestLen))                                                                   \
    X(C_DigestUpdate, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen))                     \
    X(C_DigestKey, (CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hKey))                                        \
    X(C_DigestFinal, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pDigest, CK_ULONG_PTR pulDigestLen))             \
    X(C_SignInit, (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey))            \
    X(C_Sign, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,      \
               CK_ULONG_PTR pulSignatureLen))                                                                  \
    X(C_SignUpdate, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen))                       \
    X(C_SignFinal, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature, CK_ULONG_PTR pulSignatureLen))         \
    X(C_SignRecoverInit, (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey))     \
    X(C_SignRecover, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature, \
                      CK_ULONG_PTR pulSignatureLen))                                                           \
    X(C_VerifyInit, (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey))          \
    X(C_Verify, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen, CK_BYTE_PTR pSignature,    \
                 CK_ULONG ulSignatureLen))                                                                     \
    X(C_VerifyUpdate, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen))                     \
    X(C_VerifyFinal, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen))            \
    X(C_VerifyRecoverInit, (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hKey))   \
    X(C_VerifyRecover, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen,           \
                        CK_BYTE_PTR pData, CK_ULONG_PTR pulDataLen))                                           \
    X(C_DigestEncryptUpdate, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen,               \
                              CK_BYTE_PTR pEncryptedPart, CK_ULONG_PTR pulEncryptedPartLen))                   \
    X(C_DecryptDigestUpdate, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedPart,                          \
                              CK_ULONG ulEncryptedPartLen, CK_BYTE_PTR pPart, CK_ULONG_PTR pulPartLen))        \
    X(C_SignEncryptUpdate, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen,                 \
                            CK_BYTE_PTR pEncryptedPart, CK_ULONG_PTR pulEncryptedPartLen))                     \
    X(C_DecryptVerifyUpdate, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedPart,                          \
                              CK_ULONG ulEncryptedPartLen, CK_BYTE_PTR pPart, CK_ULONG_PTR pulPartLen))        \
    X(C_GenerateKey, (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_ATTRIBUTE_PTR pTemplate,     \
                      CK_ULONG ulCount, CK_OBJECT_HANDLE_PTR phKey))                                           \
    X(C_GenerateKeyPair, (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,                             \
                          CK_ATTRIBUTE_PTR pPublicKeyTemplate, CK_ULONG ulPublicKeyAttributeCount,             \
                          CK_ATTRIBUTE_PTR pPrivateKeyTemplate, CK_ULONG ulPrivateKeyAttributeCount,           \
                          CK_OBJECT_HANDLE_PTR phPublicKey, CK_OBJECT_HANDLE_PTR phPrivateKey))                \
    X(C_WrapKey, (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hWrappingKey,      \
                  CK_OBJECT_HANDLE hKey, CK_BYTE_PTR pWrappedKey, CK_ULONG_PTR pulWrappedKeyLen))              \
    X(C_UnwrapKey, (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hUnwrappingKey,  \
                    CK_BYTE_PTR pWrappedKey, CK_ULONG ulWrappedKeyLen, CK_ATTRIBUTE_PTR pTemplate,             \
                    CK_ULONG ulAttributeCount, CK_OBJECT_HANDLE_PTR phKey))                                    \
    X(C_DeriveKey, (CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE hBaseKey,        \
                    CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulAttributeCount, CK_OBJECT_HANDLE_PTR phKey))        \
    X(C_SeedRandom, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSeed, CK_ULONG ulSeedLen))                       \
    X(C_GenerateRandom, (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pRandomData, CK_ULONG ulRandomLen))           \
    X(C_GetFunctionStatus, (CK_SESSION_HANDLE hSession))                                                       \
    X(C_CancelFunction, (CK_SESSION_HANDLE hSession))                                                          \
    X(C_WaitForSlotEvent, (CK_FLAGS flags, CK_SLOT_ID_PTR pSlot, CK_VOID_PTR pReserved))                       \
    X(C_SignPKCS7, (CK_BYTE_PTR pCertificate, CK_ULONG ulCertificateLen, CK_BYTE_PTR pSignature,               \
                    CK_ULONG ulSignatureLen, CK_BYTE_PTR pContent, CK_ULONG ulContentLen, CK_BYTE_PTR pOut,    \
                    CK_ULONG_PTR pulOutLen))                                                                   \
    X(C_Base64Encode, (CK_BYTE_PTR pIn, CK_ULONG ulInLen, CK_BYTE_PTR pOut, CK_ULONG_PTR pulOutLen))           \
    X(C_Base64Decode, (CK_BYTE_PTR pIn, CK_ULONG ulInLen, CK_BYTE_PTR pOut, CK_ULONG_PTR pulOutLen))

// Breaks a circle: C_GetFunctionList takes a pointer to this struct, while the struct's members
// need the entry types. The name alone is enough for a pointer, so the definition can follow
// later.
struct CK_FUNCTION_LIST_EX;

// Function-pointer types CK_C_<entry> and the exported entries themselves.
#define CK_DECLARE_ENTRY(name, args) \
    typedef CK_RV(*CK_##name) args;  \
    extern "C" __attribute__((visibility("default"))) CK_RV name args;
// For C_GetInfo this gives the type CK_C_GetInfo and the exported function C_GetInfo. Default
// visibility keeps the entries exported even in a build that hides symbols by default. Since they
// have C linkage, a definition with other parameters conflicts with this declaration and fails to
// compile where this header is included.
CK_ENTRY_TYPES(CK_DECLARE_ENTRY)
#undef CK_DECLARE_ENTRY

#ifdef ULVEX_P11_PACKED
#pragma pack(push, 1)
#endif
// The module's function list: version {1, 0}, then the 71 entries in their fixed order (68 standard
// ones, then C_SignPKCS7, C_Base64Encode, C_Base64Decode). Clients index it by byte position.
struct CK_FUNCTION_LIST_EX {
    // Two bytes at the start put the first pointer at offset 2 when packed and at 8 in the natural
    // layout. Clients must therefore use the layout that the module was built with, or they will
    // call through misread pointers.
    CK_VERSION version;
// Each member has the name of its function and the matching pointer type, so filling the list with
// a function of another signature is a compile error.
#define CK_LIST_MEMBER(name, args) CK_##name name;
    // Expands the rows a second time in the same order, so the declarations and the list cannot
    // differ.
    CK_ENTRY_TYPES(CK_LIST_MEMBER)
#undef CK_LIST_MEMBER
};
#ifdef ULVEX_P11_PACKED
#pragma pack(pop)
// 2 bytes of version and 71 pointers of 8 bytes: 2 + 568 = 570. Adding or removing an entry fails
// here, as a reminder that clients depend on the size. The natural layout, 576 bytes, is not
// checked.
static_assert(sizeof(CK_FUNCTION_LIST_EX) == 570, "function list");
static_assert(offsetof(CK_FUNCTION_LIST_EX, C_Initialize) == 2, "entry 0");
// Entry n starts at 2 + 8n, so entry 67 is at 2 + 536 = 538. This catches an entry inserted among
// the standard ones, but not two middle entries that have changed places.
static_assert(offsetof(CK_FUNCTION_LIST_EX, C_WaitForSlotEvent) == 538, "entry 67");
// The vendor entries come directly after the standard ones, at 2 + 8 * 68 = 546, so the position
// of the standard part does not depend on them.
static_assert(offsetof(CK_FUNCTION_LIST_EX, C_SignPKCS7) == 546, "entry 68");
static_assert(offsetof(CK_FUNCTION_LIST_EX, C_Base64Encode) == 554, "entry 69");
static_assert(offsetof(CK_FUNCTION_LIST_EX, C_Base64Decode) == 562, "entry 70");
#endif
typedef CK_FUNCTION_LIST_EX* CK_FUNCTION_LIST_EX_PTR;
