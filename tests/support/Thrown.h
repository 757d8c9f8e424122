// The status code that a call of the native libraries threw as the base library's exception.
#pragma once
#include <cstdint>

#include "QbxException.h"

namespace ulvex {
namespace test {

// The code of the QBX::CQbxException that f threw, or 0 when it returned (its value is dropped).
template <class F>
uint32_t thrownStatus(F&& f) {
    try {
        f();
    } catch (const QBX::CQbxException& e) {
        return e.GetCode();
    }
    return 0;
}

// The code that f threw, or the status it returned.
template <class F>
uint32_t statusOf(F&& f) {
    try {
        return static_cast<uint32_t>(f());
    } catch (const QBX::CQbxException& e) {
        return e.GetCode();
    }
}

}  // namespace test
}  // namespace ulvex
