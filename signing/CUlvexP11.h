// Ulvex::CUlvexP11: the signing core's thin helper over CP11Inter, with the small code set of
// X_ErrorConvert in place of PKCS#11 values.
#pragma once
#include <cstdint>

#include "P11Inter.h"

namespace Ulvex {

class CUlvexP11 {
public:
    // PKCS#11 value to helper code (0x20 -> 18, 0x30 -> 16, 0x32 -> 15, 0x50 -> 9, 0xA0 -> 7,
    // 0xA4 -> 8, 0xC0 -> 17, 0xE2 -> 0xE011F003, any other -> 1; 0 stays 0).
    static uint32_t X_ErrorConvert(CK_RV rv);

    // Name records of the key's containers into buffer; *length their total length.
    uint32_t EnumConFromToken(unsigned char* buffer, uint64_t capacity, uint64_t* length);
    // lengths: in the capacity, out the bytes written (0 where the pointer is null). The
    // PKCS#11 value is passed back unconverted.
    uint32_t GetContainerState(const char* name, uint8_t spec, uint8_t* index, uint32_t* alg, uint32_t* pairType,
                               unsigned char* pubKey, uint32_t* pubLen, unsigned char* cert, uint32_t* certLen);
    uint32_t GetPubKeyInfo(const tag_H_DATA& name, uint8_t spec, tag_H_DATA* modulus, tag_H_DATA* exponent);
    uint32_t DeleteObject(const tag_H_DATA& name, uint8_t spec, bool all);
    uint32_t DeleteKeyPair(const tag_H_DATA& name, uint8_t spec, bool both);
    uint32_t DeleteCert(const tag_H_DATA& name, uint8_t spec);
    uint32_t GetSlotList(CK_SLOT_ID* list, CK_ULONG* count);
    uint32_t PackagePKCS7(bool binary, const tag_H_DATA& cert, const tag_H_DATA& sig, const tag_H_DATA& content,
                          tag_H_DATA& out);
    uint32_t Sign(const char* name, uint8_t spec, CK_MECHANISM_TYPE mechanism, uint8_t parameter,
                  const unsigned char* in, uint64_t inLen, unsigned char* out, uint64_t* outLen);
    // The first certificate of the key: its DER, its container's name (when shorter than the
    // label's capacity) and its usage. 0xE011FFFF on any failure.
    uint32_t EnumCertDNFromToken(char* label, uint64_t labelCapacity, unsigned char* cert, uint64_t* certLen,
                                 uint8_t* usage);
    // Loads the module, takes the first slot with a key and opens a session on it.
    uint32_t P11_ChooseDevice(const char* path);

    CP11Inter& Inter() { return m_inter; }
    uint32_t Slot() const { return m_slot; }

private:
    CP11Inter m_inter{0};
    uint32_t m_slot = 0;
};

}  // namespace Ulvex
