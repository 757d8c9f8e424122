// The base library's one exception type: a 32-bit status code, thrown and caught by value.
#pragma once
#include <cstdint>

#include "QbxApi.h"

namespace QBX {

// Status codes raised by the base library.
enum : uint32_t {
    QBX_E_OUTOFMEMORY = 0x8007000E,
    QBX_E_INVALIDARG = 0x80070057,
    QBX_E_INVALIDDATA = 0x8007000D,
    QBX_E_FAIL = 0x80004005,
};

// Its type information is exported, so that a handler in one deliverable catches what another
// deliverable threw.
class QBX_API CQbxException {
public:
    explicit CQbxException(uint32_t code) : m_code(code) {}
    // The status code (stored zero-extended in 64 bits, never sign-extended).
    uint32_t GetCode() const { return static_cast<uint32_t>(m_code); }
    uint64_t GetCode64() const { return m_code; }

private:
    uint64_t m_code;
};

// A failed system call: errno | 0x80000000.
inline uint32_t QbxErrnoCode(int err) { return static_cast<uint32_t>(err) | 0x80000000u; }

}  // namespace QBX
