/*
 * Wraps two UlvexT_ calls so that their callers see PKCS#11 return values and no exceptions. Each
 * function checks its pointers, makes the call through Guarded, and sends a nonzero status through
 * X_ErrorToP11Convert. Output values are first received in 32-bit locals and reach the caller's
 * variables only on success.
 */
#include "TokenAdapter.h"

#include "QbxException.h"
#include "token/UlvexT.h"

CK_RV X_ErrorToP11Convert(uint32_t status) {
    if (status >= 0xE0110001 && status <= 0xE0110003) return CKR_DATA_INVALID;
    if (status == 0xE0110004) return CKR_DEVICE_MEMORY;
    if (status == 0xE0110005) return CKR_PIN_INVALID;
    // The ranges around this status leave it out, so the caller gets the raw value and not a CKR_
    // constant.
    if (status == 0xE0110007) return 0xE0110007;
    if (status == 0xE0110006 || (status >= 0xE0110008 && status <= 0xE011000F)) return CKR_DEVICE_ERROR;
    if (status == 0xE0110010) return CKR_PIN_LOCKED;
    // The low four bits carry the tries left: 0xE0110013 means 3. The count is dropped here, and
    // zero tries (0xE0110010) was already answered as locked.
    if (status >= 0xE0110011 && status <= 0xE011001F) return CKR_PIN_INCORRECT;  // 1 to 15 tries left
    switch (status) {
    case 0xE0E06931: return CKR_SIGNATURE_INVALID;
    case 0xE0E06A80: return CKR_DATA_INVALID;
    case 0xE0E06B00: return CKR_DEVICE_MEMORY;
    case 0xFFFFFF9C: return CKR_FUNCTION_CANCELED;
    case 0x8010002E: return CKR_DEVICE_REMOVED;
    default: return CKR_DEVICE_ERROR;
    }
}

namespace {
// One UlvexT_ call: its returned or thrown status, never an exception.
template <class F>
uint32_t Guarded(F call) {
    try {
        return static_cast<uint32_t>(call());
    } catch (const QBX::CQbxException& e) {
        // The exception's code joins the returned statuses, so both take the same path through the
        // status map.
        return e.GetCode();
    } catch (...) {
        // An unknown exception gets a status from the device-error range, so the caller sees
        // CKR_DEVICE_ERROR.
        return 0xE011000F;
    }
}
}  // namespace

CK_RV TOKEN_CreateObject(CK_SLOT_ID slot, int isPrivate, unsigned char* record, CK_ULONG length, CK_ULONG* pIndex,
                         uint8_t keyIndex) {
    // The library takes a 32-bit length. A larger one would be cut by the cast below, so it is
    // refused first.
    if (!record || !pIndex || length > 0xFFFFFFFFu) return CKR_ARGUMENTS_BAD;
    uint32_t index = 0;
    const uint32_t status = Guarded([&] {
        return UlvexT_CreateObject(static_cast<uint32_t>(slot), isPrivate ? 1 : 2, &index, record,
                                   static_cast<uint32_t>(length), P11_KeyMask(keyIndex));
    });
    if (status != 0) return X_ErrorToP11Convert(status);
    *pIndex = index;
    return CKR_OK;
}

CK_RV TOKEN_ExportPairKey(CK_SLOT_ID slot, uint32_t flags, uint8_t keyIndex, unsigned char* out, CK_ULONG* pulOutLen) {
    if (!out || !pulOutLen) return CKR_ARGUMENTS_BAD;
    // Goes in as the room in out and comes back as the length written.
    uint32_t length = TOKEN_EXPORT_SIZE;
    const uint32_t status = Guarded(
        [&] { return UlvexT_ExportPairKey(static_cast<uint32_t>(slot), keyIndex, flags, out, &length); });
    if (status != 0) return X_ErrorToP11Convert(status);
    *pulOutLen = length;
    return CKR_OK;
}
