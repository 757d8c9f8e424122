// A byte string for secrets (PINs) that is wiped with OPENSSL_cleanse when it ends.
#pragma once
#include <string>

#include "platform/ui/UiApi.h"

namespace ulvex {
namespace ui {

class ULVEX_UI_API SecureString {
public:
    SecureString() = default;
    explicit SecureString(std::string bytes) : m_bytes(std::move(bytes)) {}
    SecureString(const SecureString& other) : m_bytes(other.m_bytes) {}
    SecureString(SecureString&& other) noexcept;
    SecureString& operator=(SecureString other) noexcept;
    ~SecureString() { wipe(); }

    const std::string& str() const { return m_bytes; }
    const char* data() const { return m_bytes.data(); }
    size_t size() const { return m_bytes.size(); }
    bool empty() const { return m_bytes.empty(); }
    void wipe();

private:
    std::string m_bytes;
};

}  // namespace ui
}  // namespace ulvex
