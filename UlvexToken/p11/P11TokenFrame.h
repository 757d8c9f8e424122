// The catching frame of the P11_TOKEN_ functions: a thrown status code is traced and returned,
// any other exception gives 0xE011FFFF.
#pragma once
#include <cstdint>
#include <exception>

#include "HVRException.h"
#include "TokenTrace.h"
#include "UlvexStatus.h"

namespace p11token {

enum : uint32_t {
    P11_E_MECHANISM = 0xE0110050,     // mechanism not usable here
    P11_E_BADSIGNATURE = 0xE0110051,  // the signature does not verify
    P11_E_DIGEST = 0xE0110053,        // the digest failed
    P11_E_SMALLBUFFER = 0xE0110055,   // the caller's buffer is too small
};

// Runs body (returning a status) for the function name; quiet: no " Error!!!" line for an
// exception of another type.
template <class F>
uint32_t Frame(const char* name, F&& body, bool tellUnknown = false) {
    try {
        return static_cast<uint32_t>(body());
    } catch (const Ulvex::CHVRException& e) {
        QBX_TRACE(g_TokenTrace, 3, "%s Error=%08X\n", name, e.GetCode());
        return e.GetCode();
    } catch (const QBX::CQbxException& e) {
        QBX_TRACE(g_TokenTrace, 3, "%s Error=%08X\n", name, e.GetCode());
        return e.GetCode();
    } catch (...) {
        if (tellUnknown) QBX_TRACE(g_TokenTrace, 3, "%s Error!!!\n", name);
        return Ulvex::ULVEX_E_FAIL;
    }
}

// Throws code when it is not 0.
inline void Check(uint32_t code) {
    if (code) throw QBX::CQbxException(code);
}

}  // namespace p11token
