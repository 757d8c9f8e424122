// UlvexT_ PIN functions: login, logout, set, change and unblock, with the MD5 rule of the key's
// configuration and the mapping of wrong and blocked PINs.
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <vector>

#include "P11OwnLogin.h"
#include "UlvexT.h"
#include "UlvexTCall.h"

using namespace Ulvex;
using namespace ulvext;

namespace {

enum : uint32_t { HASH_USER_PIN = 0x2000, HASH_OTHER_PIN = 0x4000 };

bool HashesPin(const _S_DEV_CONFIG& config, uint32_t userType) {
    return config.configFlags & (userType == 2 ? HASH_USER_PIN : HASH_OTHER_PIN);
}

// A PIN as the key is given it: its 16-byte MD5 digest when hash is set, else unchanged. Wiped
// when it ends.
class CPinForm {
public:
    CPinForm(const uint8_t* pin, uint32_t length, bool hash) {
        if (hash) {
            m_bytes.resize(16);
            unsigned int n = 16;
            if (!EVP_Digest(pin, length, m_bytes.data(), &n, EVP_md5(), nullptr)) Throw(ULVEX_E_FAIL);
        } else if (pin) {
            m_bytes.assign(pin, pin + length);
        }
        m_null = !pin && !hash;
    }
    ~CPinForm() {
        if (!m_bytes.empty()) OPENSSL_cleanse(m_bytes.data(), m_bytes.size());
    }
    uint8_t* data() { return m_null ? nullptr : m_bytes.data(); }
    uint32_t size() const { return static_cast<uint32_t>(m_bytes.size()); }

private:
    std::vector<uint8_t> m_bytes;
    bool m_null;
};

// 63Cn: 0xE0110010 | n tries left; 6983 (blocked): 0xE0110010.
uint32_t MapPinStatus(uint32_t status) {
    if ((status & 0xFFFFFFF0u) == ULVEX_SW_PIN_RETRY) return ULVEX_E_PIN_WRONG | (status & 0xF);
    if (status == ULVEX_SW_PIN_BLOCKED) return ULVEX_E_PIN_WRONG;
    return status;
}

// Runs a PIN command; its failure is thrown mapped (an unmapped exception passes unchanged).
template <class F>
void RunPinCommand(F&& f) {
    uint32_t r;
    try {
        r = static_cast<uint32_t>(f());
    } catch (const QBX::CQbxException& e) {
        if (MapPinStatus(e.GetCode()) == e.GetCode()) throw;
        Throw(MapPinStatus(e.GetCode()));
    }
    Check(MapPinStatus(r));
}

void X_VerifyPin(CCall& call, uint32_t userType, uint8_t* pin, uint32_t length) {
    if (!pin && length == 0) Throw(ULVEX_E_NOSOPIN);
    CPinForm p(pin, length, HashesPin(call.config, userType));
    RunPinCommand([&] { return call.conn.Ulvex_VerifyPin(&call.config, userType, p.data(), p.size()); });
}

}  // namespace

uint32_t ulvext::CCall::ClearFirstPinFlag() {
    if (!(config.pinFlags & FIRST_PIN_NOT_SET)) return 0;
    uint32_t word = config.pinFlags & ~FIRST_PIN_NOT_SET;
    return StatusOf([&] { return conn.Ulvex_DeviceParam(&config, 7, &word); });
}

void ulvext::RecordOwnLogin(CCall& call) { p11token::RecordOwnLogin(call.slot(), call.State().key); }

void ulvext::RequireOwnLogin(CCall& call) {
    // One login-state reply gives both the key now in the slot and the monitor's login flags.
    const ULVEX_SLOT_STATE& state = call.State();
    if (!p11token::OwnLoginHolds(call.slot(), state.key, (state.loginFlags & ULVEX_LOGIN_USER) != 0))
        Throw(ULVEX_SW_SECURITY);
}

long UlvexT_Login(uint32_t slot, uint32_t userType, uint8_t* pin, uint32_t length) {
    if (!pin && length == 0) Throw(ULVEX_E_BADARG);
    CCall call(slot);
    call.Config();
    // A verification clears the monitor's login state first, whatever it answers.
    p11token::ForgetOwnLogin(slot);
    X_VerifyPin(call, userType, pin, length);
    if (userType == 2) RecordOwnLogin(call);
    return 0;
}

long UlvexT_Logout(uint32_t slot, uint32_t) {
    p11token::ForgetOwnLogin(slot);
    CCall call(slot);
    StatusOf([&] { return call.conn.SetPinFlags(0); });
    return 0;
}

long UlvexT_SetPin(uint32_t slot, uint32_t userType, uint8_t* pin1, uint32_t len1, uint8_t* pin2, uint32_t len2) {
    CCall call(slot);
    call.Config();
    const bool hash = HashesPin(call.config, userType);
    CPinForm oldPin(pin1, len1, hash), newPin(pin2, len2, hash);
    RunPinCommand([&] {
        return call.conn.Ulvex_SetPin(&call.config, userType, oldPin.data(), oldPin.size(), newPin.data(),
                                      newPin.size());
    });
    if (userType == 2) Check(call.ClearFirstPinFlag());
    return 0;
}

long UlvexT_ChangePin(uint32_t slot, uint32_t userType, uint8_t* oldPin, uint32_t oldLen, uint8_t* newPin,
                      uint32_t newLen) {
    CCall call(slot);
    call.Config();
    const uint8_t* info = userType == 2 ? call.config.userPinInfo : call.config.soPinInfo;
    if (info[2] == 0) return ULVEX_E_PIN_WRONG;
    // Hashed as login and set hash them, so that the changed PIN still logs in; the factory PIN
    // (first PIN not set) is held unhashed by the key.
    const bool hash = HashesPin(call.config, userType);
    const bool factory = (call.config.pinFlags & FIRST_PIN_NOT_SET) != 0;
    CPinForm o(oldPin, oldLen, hash && !factory), n(newPin, newLen, hash);
    RunPinCommand([&] {
        return call.conn.Ulvex_ChangePin(&call.config, userType, o.data(), o.size(), n.data(), n.size());
    });
    if (userType == 2) Check(call.ClearFirstPinFlag());
    return 0;
}

long UlvexT_ReloadPin(uint32_t slot, uint8_t* soPin, uint32_t soLen, uint8_t* newPin, uint32_t newLen) {
    CCall call(slot);
    call.Config();
    if (!soPin && soLen == 0) Throw(ULVEX_E_NOSOPIN);
    CPinForm so(soPin, soLen, HashesPin(call.config, 1)), user(newPin, newLen, HashesPin(call.config, 2));
    Check(call.conn.Ulvex_ReloadPin(slot, so.data(), so.size(), user.data(), user.size()));
    Check(call.ClearFirstPinFlag());
    return 0;
}
