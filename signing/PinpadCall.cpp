/*
 * Runs one PIN dialog or message box per call through entry points of the PIN pad library. Each
 * function creates its own CUlvexPinpad, and RunPinpad fills that object's parameter block from
 * the request, sets the language, starts the dialog and wipes the PINs.
 */
#include "PinpadCall.h"

#include <dlfcn.h>
#include <openssl/crypto.h>

#include "pinpad/PinpadApi.h"
#include "token/UlvexPinpad.h"

namespace {
using IndicatorFn = decltype(&Pinpad_Indicator);
using ParamFn = decltype(&Pinpad_Param);
using ShowDialogFn = decltype(&Pinpad_ShowDialog);
}  // namespace

uint32_t RunPinpad(const PinpadRequest& r) {
    CUlvexPinpad pad;
    // A reference into pad, so the block lives exactly as long as the loaded library object.
    tagPADPARAM& p = pad.m_param;
    p.slotId = r.slot;
    p.minPin = r.minPin;
    p.maxPin = r.maxPin;
    p.flags |= 2;
    p.useType = r.useType;
    if (r.verifyFields) {
        p.userType = 2;
        p.timeoutFlag = r.timeoutFlag;
        p.pinNotSet = r.pinNotSet;
        p.triesLeft = r.triesLeft;
    }
    // The language has to be set before the dialog starts; a library without this entry still runs
    // the dialog.
    if (pad.m_Pinpad_Param) {
        int language = r.language;
        reinterpret_cast<ParamFn>(pad.m_Pinpad_Param)(&language, r.languageType);
    }
    if (!pad.m_Pinpad_Indicator) return PAD_E_PARAM;
    if (p.caller0C == 0) p.caller0C = 32;
    if (p.caller0D == 0) p.caller0D = 28;
    const uint32_t result =
        reinterpret_cast<IndicatorFn>(pad.m_Pinpad_Indicator)(nullptr, r.callback, nullptr, &p);
    // OPENSSL_cleanse is used because a plain memset on a block about to be destroyed may be
    // optimised away.
    OPENSSL_cleanse(p.pin, sizeof p.pin);
    OPENSSL_cleanse(p.newPin, sizeof p.newPin);
    return result;
}

void PinpadMessage(const char* title, const char* text, bool modal) {
    CUlvexPinpad pad;
    // Without the library or its entry the message is dropped, and the caller is not told.
    if (!pad.m_handle) return;
    auto show = reinterpret_cast<ShowDialogFn>(dlsym(pad.m_handle, "Pinpad_ShowDialog"));
    if (!show) return;
    _ST_MSGBOX box{title, text, 0, static_cast<uint8_t>(modal ? 1 : 0)};
    show(8, &box);
}
