// Ulvex::CTokenStruct: a P11 object record built item by item, and the records an enrolment
// writes for a new key pair (container, private key, public key, certificate).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace Ulvex {

// Items [type u32 LE][length u32 LE][value] back to back, in the order they are added.
class CTokenStruct {
public:
    CTokenStruct& Add(uint32_t type, const void* value, uint32_t length);
    CTokenStruct& AddU32(uint32_t type, uint32_t value);
    CTokenStruct& AddByte(uint32_t type, uint8_t value);
    // The text with its NUL.
    CTokenStruct& AddText(uint32_t type, const char* text);

    const std::vector<unsigned char>& Bytes() const { return m_bytes; }
    unsigned char* Data() { return m_bytes.data(); }
    uint32_t Length() const { return static_cast<uint32_t>(m_bytes.size()); }

private:
    std::vector<unsigned char> m_bytes;
};

// What the records of one key pair share: its container name and the pair's vendor attributes.
struct KeyPairRecordInfo {
    std::string containerName;
    uint8_t pairType = 1;   // CKA_VENDOR_KEY_PAIR_TYPE
    uint8_t usage = 2;      // CKA_VENDOR_KEY_USAGE
    uint8_t keyIndex = 0;   // CKA_VENDOR_KEY_INDEX
    bool sm2 = false;       // CKA_KEY_TYPE 3, else 0 (RSA)
};

// Sizes, with n the name's length and L the key's or certificate's: n + 58.
CTokenStruct BuildContainerObject(const std::string& containerName);
// 2n + 91.
CTokenStruct BuildPrivateKeyObject(const KeyPairRecordInfo& info);
// The RSA modulus (2n + L + 122) or the SM2 point in CKA_EC_POINT (2n + L + 99).
CTokenStruct BuildPublicKeyObject(const KeyPairRecordInfo& info, const unsigned char* publicKey, uint32_t length);
// 2n + L + 85.
CTokenStruct BuildCertObject(const KeyPairRecordInfo& info, const unsigned char* der, uint32_t length);

}  // namespace Ulvex
