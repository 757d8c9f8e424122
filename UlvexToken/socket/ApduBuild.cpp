/*
 * Builds a command APDU in one byte vector that starts with the four header bytes. Data, Raw and
 * Le append at the end and return the object, so chained calls must follow the order on the wire.
 * The destructor wipes the vector.
 */
#include "ApduBuild.h"

#include <openssl/crypto.h>

namespace Ulvex {

CApdu& CApdu::Data(const unsigned char* data, unsigned int length, unsigned int shortMax) {
    // A shortMax of 0 still gives an empty field the one-byte form. 300 bytes become 00 01 2C.
    if (length <= shortMax && length <= 255) {
        m_bytes.push_back(static_cast<unsigned char>(length));
    } else {
        m_bytes.push_back(0);
        m_bytes.push_back(static_cast<unsigned char>(length >> 8));
        m_bytes.push_back(static_cast<unsigned char>(length));
    }
    return Raw(data, length);
}

CApdu& CApdu::Raw(std::initializer_list<unsigned char> bytes) {
    m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
    return *this;
}

CApdu& CApdu::Raw(const unsigned char* data, unsigned int length) {
    if (length) m_bytes.insert(m_bytes.end(), data, data + length);
    return *this;
}

CApdu& CApdu::Le(unsigned int length) {
    if (length < 256) {
        m_bytes.push_back(static_cast<unsigned char>(length));
    } else {
        m_bytes.push_back(0);
        m_bytes.push_back(static_cast<unsigned char>(length >> 8));
        m_bytes.push_back(static_cast<unsigned char>(length));
    }
    return *this;
}

// Commands may carry PIN proofs and keys: wiped when done.
CApdu::~CApdu() {
    if (!m_bytes.empty()) OPENSSL_cleanse(m_bytes.data(), m_bytes.size());
}

}  // namespace Ulvex
