// CUlvexCertItem: one key pair found in a key's container, with its certificate when there is one.
#pragma once
#include <cstdint>
#include <vector>

#include "QbxString.h"

namespace UlvexTools {

class CUlvexCertItem {
public:
    // Container names are at most 128 bytes; a longer one is cut to fit m_szName.
    CUlvexCertItem(const char* name, uint32_t usage, const unsigned char* cert, uint32_t certLen,
                   const unsigned char* pub, uint32_t pubLen, uint32_t keyIndex, uint32_t algorithm,
                   uint32_t pairType, uint8_t valid);
    virtual ~CUlvexCertItem() = default;
    CUlvexCertItem(const CUlvexCertItem&) = delete;
    CUlvexCertItem& operator=(const CUlvexCertItem&) = delete;

    QBX::CStringT m_name;
    uint32_t m_usage;                   // 1 exchange, 2 signing (the container's key usage)
    uint32_t m_certLen;                 // kept to 16 bits
    std::vector<unsigned char> m_cert;  // DER, m_certLen bytes
    uint32_t m_pubLen;
    std::vector<unsigned char> m_pub;   // RSA modulus or SM2 X || Y
    char m_szName[256];                 // the container name again, NUL-ended
    uint8_t m_valid;                    // 1 when a certificate was found for the pair
    uint32_t m_pairType;
    uint32_t m_algorithm;               // 1 RSA, 2 SM2
    uint32_t m_keyIndex;                // the pair's number on the key
};

}  // namespace UlvexTools
