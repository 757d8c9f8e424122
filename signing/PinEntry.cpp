// CGMUsbKeyCommonEx: the user PIN through the PIN pad library's dialog.
#include "GMUsbKeyCommonEx.h"
#include "PinpadCall.h"
#include "SignErrors.h"
#include "token/P11Token.h"
#include "pinpad/PadParam.h"

namespace {
long MapPinResult(uint32_t r) {
    if (r == 0) return 0;
    if (r == PAD_E_REMOVED) return GM_E_NOKEY;
    if (r == PAD_E_TIMEOUT) return GM_E_TIMEOUT;
    if (r == PAD_E_PIN_BLOCKED) return GM_E_LOCKED;
    if (r == PAD_E_CANCEL) return GM_E_CANCELED;
    // The distance above PAD_E_PIN_BLOCKED is the number of tries left: 3 above it gives -203. The
    // blocked code itself has already returned, so the distance runs from 1 to 14.
    if (r > PAD_E_PIN_BLOCKED && r <= PAD_E_PIN_BLOCKED + 14) return GM_E_PIN_WRONG - long(r - PAD_E_PIN_BLOCKED);
    return GM_E_OTHER;
}
}  // namespace

long CGMUsbKeyCommonEx::PinEntry(uint32_t slot, const _S_DEV_CONFIG& config) {
    // Fields not set here keep their defaults, among them the PIN length of 6 to 20 and
    // verifyFields, without which pinNotSet and triesLeft would not reach the dialog.
    PinpadRequest request;
    request.slot = slot;
    request.useType = PAD_TYPE_VERIFYPIN;
    request.language = static_cast<int>(m_language);
    request.callback = reinterpret_cast<void*>(&P11_TOKEN_Login);
    request.pinNotSet = (config.pinFlags >> 19) & 1;
    request.triesLeft = config.userPinInfo[2];
    return MapPinResult(RunPinpad(request));
}

long CGMUsbKeyCommonEx::X_Login(uint32_t slot) {
    // Success stores 0 here and so clears an earlier error; X_InputPasswd returns its result
    // without touching m_ulLastError.
    m_ulLastError = PinEntry(slot, m_config);
    return m_ulLastError;
}

long CGMUsbKeyCommonEx::X_InputPasswd(void*, uint32_t slot, const _S_DEV_CONFIG& config) {
    return PinEntry(slot, config);
}
