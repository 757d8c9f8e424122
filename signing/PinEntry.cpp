// CGMUsbKeyCommonEx: the user PIN through the PIN pad library's dialog.
#include <openssl/crypto.h>

#include "GMUsbKeyCommonEx.h"
#include "SignErrors.h"
#include "pinpad/PinpadApi.h"
#include "token/P11Token.h"
#include "token/UlvexPinpad.h"

namespace {
using IndicatorFn = decltype(&Pinpad_Indicator);
using ParamFn = decltype(&Pinpad_Param);

long MapPinResult(uint32_t r) {
    if (r == 0) return 0;
    if (r == PAD_E_REMOVED) return GM_E_NOKEY;
    if (r == PAD_E_TIMEOUT) return GM_E_TIMEOUT;
    if (r == PAD_E_PIN_BLOCKED) return GM_E_LOCKED;
    if (r == PAD_E_CANCEL) return GM_E_CANCELED;
    if (r > PAD_E_PIN_BLOCKED && r <= PAD_E_PIN_BLOCKED + 14) return GM_E_PIN_WRONG - long(r - PAD_E_PIN_BLOCKED);
    return GM_E_OTHER;
}
}  // namespace

long CGMUsbKeyCommonEx::PinEntry(uint32_t slot, const _S_DEV_CONFIG& config) {
    CUlvexPinpad pad;
    tagPADPARAM& p = pad.m_param;
    p.userType = 2;
    p.slotId = slot;
    p.minPin = 6;
    p.maxPin = 20;
    p.flags |= 2;
    p.useType = PAD_TYPE_VERIFYPIN;
    p.timeoutFlag = 1;
    p.pinNotSet = (config.pinFlags >> 19) & 1;
    p.triesLeft = config.userPinInfo[2];
    if (pad.m_Pinpad_Param) {
        int language = static_cast<int>(m_language);
        reinterpret_cast<ParamFn>(pad.m_Pinpad_Param)(&language, 0);
    }
    if (!pad.m_Pinpad_Indicator) return GM_E_OTHER;
    if (p.caller0C == 0) p.caller0C = 32;
    if (p.caller0D == 0) p.caller0D = 28;
    const uint32_t r = reinterpret_cast<IndicatorFn>(pad.m_Pinpad_Indicator)(
        nullptr, reinterpret_cast<void*>(&P11_TOKEN_Login), nullptr, &p);
    OPENSSL_cleanse(p.pin, sizeof p.pin);
    OPENSSL_cleanse(p.newPin, sizeof p.newPin);
    return MapPinResult(r);
}

long CGMUsbKeyCommonEx::X_Login(uint32_t slot) {
    m_ulLastError = PinEntry(slot, m_config);
    return m_ulLastError;
}

long CGMUsbKeyCommonEx::X_InputPasswd(void*, uint32_t slot, const _S_DEV_CONFIG& config) {
    return PinEntry(slot, config);
}
