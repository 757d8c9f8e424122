#include "platform/ui/SecureString.h"

#include <openssl/crypto.h>

namespace ulvex {
namespace ui {

SecureString::SecureString(SecureString&& other) noexcept : m_bytes(other.m_bytes) { other.wipe(); }

SecureString& SecureString::operator=(SecureString other) noexcept {
    wipe();
    m_bytes.swap(other.m_bytes);
    return *this;
}

void SecureString::wipe() {
    if (!m_bytes.empty()) OPENSSL_cleanse(m_bytes.data(), m_bytes.size());
    // Small strings live inside the object: clear the whole capacity, not only the length.
    m_bytes.resize(m_bytes.capacity());
    OPENSSL_cleanse(m_bytes.data(), m_bytes.size());
    m_bytes.clear();
}

}  // namespace ui
}  // namespace ulvex
