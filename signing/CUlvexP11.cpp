/*
 * Forwards key operations to the CP11Inter member, wrapping raw pointers and lengths in tag_H_DATA
 * on the way in and turning the PKCS#11 result into a small helper code on the way out.
 * P11_ChooseDevice comes first: it loads the module, opens a session and records the slot, and the
 * later calls work through that same m_inter. GetContainerState is the exception to the
 * conversion, because its caller has to tell apart values that X_ErrorConvert would merge into 1.
 */
#include "CUlvexP11.h"

#include <cstring>
#include <vector>

namespace Ulvex {

uint32_t CUlvexP11::X_ErrorConvert(CK_RV rv) {
    switch (rv) {
        case CKR_OK: return 0;
        case CKR_DATA_INVALID: return 18;
        case CKR_DEVICE_ERROR: return 16;
        case CKR_DEVICE_REMOVED: return 15;
        case CKR_FUNCTION_CANCELED: return 9;
        case CKR_PIN_INCORRECT: return 7;
        case CKR_PIN_LOCKED: return 8;
        case CKR_SIGNATURE_INVALID: return 17;
        case 0xE2: return 0xE011F003;  // CKR_TOKEN_WRITE_PROTECTED
        default: return 1;
    }
}

// *length is written whatever the result. ListContainerNames relies on this with a null buffer and
// capacity 0 to learn the size, then calls again with room for it.
uint32_t CUlvexP11::EnumConFromToken(unsigned char* buffer, uint64_t capacity, uint64_t* length) {
    tag_H_DATA out{buffer, capacity};
    const CK_RV rv = m_inter.EnumNames(out);
    if (length) *length = out.length;
    return X_ErrorConvert(rv);
}

// A null pubKey or cert means "not wanted": the inner call gets a null descriptor and the matching
// length comes back as 0. The lengths are both input and output, so a caller in a loop must reset
// them to the capacity before each call.
uint32_t CUlvexP11::GetContainerState(const char* name, uint8_t spec, uint8_t* index, uint32_t* alg,
                                      uint32_t* pairType, unsigned char* pubKey, uint32_t* pubLen,
                                      unsigned char* cert, uint32_t* certLen) {
    const tag_H_DATA n{reinterpret_cast<unsigned char*>(const_cast<char*>(name)), name ? std::strlen(name) : 0};
    tag_H_DATA pub{pubKey, pubKey && pubLen ? *pubLen : 0}, der{cert, cert && certLen ? *certLen : 0};
    const CK_RV rv = m_inter.GetContainerState(n, spec, index, alg, pairType, pubKey ? &pub : nullptr,
                                               cert ? &der : nullptr);
    if (pubLen) *pubLen = pubKey ? static_cast<uint32_t>(pub.length) : 0;
    if (certLen) *certLen = cert ? static_cast<uint32_t>(der.length) : 0;
    return static_cast<uint32_t>(rv);
}

uint32_t CUlvexP11::GetPubKeyInfo(const tag_H_DATA& name, uint8_t spec, tag_H_DATA* modulus, tag_H_DATA* exponent) {
    return X_ErrorConvert(m_inter.GetPubKeyInfo(name, spec, modulus, exponent));
}

uint32_t CUlvexP11::DeleteObject(const tag_H_DATA& name, uint8_t spec, bool all) {
    return X_ErrorConvert(m_inter.DeleteObject(name, spec, all));
}

uint32_t CUlvexP11::DeleteKeyPair(const tag_H_DATA& name, uint8_t spec, bool both) {
    return X_ErrorConvert(m_inter.DeleteKeyPair(name, spec, both));
}

uint32_t CUlvexP11::DeleteCert(const tag_H_DATA& name, uint8_t spec) {
    return X_ErrorConvert(m_inter.DeleteCert(name, spec));
}

uint32_t CUlvexP11::GetSlotList(CK_SLOT_ID* list, CK_ULONG* count) {
    try {
        return X_ErrorConvert(m_inter.GetSlotList(list, count));
    } catch (...) {
        return CKR_GENERAL_ERROR;
    }
}

uint32_t CUlvexP11::PackagePKCS7(bool binary, const tag_H_DATA& cert, const tag_H_DATA& sig,
                                 const tag_H_DATA& content, tag_H_DATA& out) {
    return X_ErrorConvert(m_inter.PackageP7(binary, cert, sig, content, out));
}

uint32_t CUlvexP11::Sign(const char* name, uint8_t spec, CK_MECHANISM_TYPE mechanism, uint8_t parameter,
                         const unsigned char* in, uint64_t inLen, unsigned char* out, uint64_t* outLen) {
    const tag_H_DATA n{reinterpret_cast<unsigned char*>(const_cast<char*>(name)), name ? std::strlen(name) : 0};
    const tag_H_DATA data{const_cast<unsigned char*>(in), inLen};
    // Without outLen the capacity counts as 0. With it, the length is replaced only on success, so
    // after a failure it still holds the caller's capacity.
    tag_H_DATA sig{out, outLen ? *outLen : 0};
    const CK_RV rv = m_inter.Sign(n, spec, mechanism, data, sig, parameter);
    if (rv == CKR_OK && outLen) *outLen = sig.length;
    return X_ErrorConvert(rv);
}

uint32_t CUlvexP11::EnumCertDNFromToken(char* label, uint64_t labelCapacity, unsigned char* cert, uint64_t* certLen,
                                        uint8_t* usage) {
    std::vector<unsigned char> nameArea(1024), certArea(8192);
    tag_H_DATA names{nameArea.data(), nameArea.size()}, certs{certArea.data(), certArea.size()};
    if (m_inter.GetUlvexCerts(names, certs) != CKR_OK) return 0xE011FFFF;
    // Empty areas mean that the key holds no certificate: the result is 0 and the outputs keep
    // what the caller put there.
    if (names.length < 2 || certs.length < 2) return 0;
    // A certificate record starts with a two-byte big-endian length, so 03 10 means 784 bytes of
    // DER. A name record starts with the usage byte and a one-byte length. Both lengths are
    // checked against the filled part of their area before anything is copied.
    const size_t derLength = (size_t(certArea[0]) << 8) | certArea[1];
    const size_t nameLength = nameArea[1];
    if (2 + derLength > certs.length || 2 + nameLength > names.length) return 0xE011FFFF;
    if (cert && certLen) {
        if (derLength > *certLen) return 0xE011FFFF;
        std::memcpy(cert, certArea.data() + 2, derLength);
    }
    if (certLen) *certLen = derLength;
    if (usage) *usage = nameArea[0];
    if (label && nameLength < labelCapacity) {
        std::memcpy(label, nameArea.data() + 2, nameLength);
        label[nameLength] = 0;
    }
    return 0;
}

uint32_t CUlvexP11::P11_ChooseDevice(const char* path) {
    if (path && !*path) return 0xE0110001;
    if (uint32_t rv = X_ErrorConvert(m_inter.Init(path))) return rv;
    CK_SLOT_ID slots[10];
    CK_ULONG count = 10;
    // count goes in as the room in slots and comes back as the number found. With none found the
    // result is 0 too, but no session is open and m_slot is unchanged.
    if (uint32_t rv = GetSlotList(slots, &count)) return rv;
    if (count == 0) return 0;
    CK_TOKEN_INFO info;
    if (uint32_t rv = X_ErrorConvert(m_inter.GetTokenInfo(slots[0], &info))) return rv;
    if (uint32_t rv = X_ErrorConvert(m_inter.OpenSession(slots[0]))) return rv;
    // Recorded last, so that Slot() changes only once a session on that slot is open.
    m_slot = static_cast<uint32_t>(slots[0]);
    return 0;
}

}  // namespace Ulvex
