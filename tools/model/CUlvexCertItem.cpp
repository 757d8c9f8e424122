/*
 * Holds its own copies of one pair's certificate and public key bytes, so the caller's buffers may
 * go afterwards.
 */
#include "CUlvexCertItem.h"

#include <cstring>

namespace UlvexTools {

// m_certLen is initialised before m_cert, so the buffer gets the masked length: 0x10004 gives 4
// bytes.
CUlvexCertItem::CUlvexCertItem(const char* name, uint32_t usage, const unsigned char* cert, uint32_t certLen,
                               const unsigned char* pub, uint32_t pubLen, uint32_t keyIndex, uint32_t algorithm,
                               uint32_t pairType, uint8_t valid)
    : m_name(name),
      m_usage(usage),
      m_certLen(certLen & 0xFFFF),
      m_cert(m_certLen),
      m_pubLen(pubLen),
      m_pub(pubLen),
      m_szName{},
      m_valid(valid),
      m_pairType(pairType),
      m_algorithm(algorithm),
      m_keyIndex(keyIndex) {
    if (cert && m_certLen) std::memcpy(m_cert.data(), cert, m_certLen);
    if (pub && m_pubLen) std::memcpy(m_pub.data(), pub, m_pubLen);
    // The zeroed array's last byte stays NUL.
    if (name) std::strncpy(m_szName, name, sizeof m_szName - 1);
}

}  // namespace UlvexTools
