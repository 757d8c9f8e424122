// The library's exported entry points and their dispatch tables.
#include <cstring>

#include "ConfirmFlows.h"
#include "PadDialogs.h"
#include "PadLanguage.h"
#include "PinFlows.h"
#include "pinpad/PinpadApi.h"

namespace {

using PinFlow = uint32_t (*)(void*, void*, tagPADKEYINFO*, tagPADPARAM*);
using ConfirmFlow = uint32_t (*)(uint32_t, void*, tagPADKEYINFO*, tagPADPARAM*);

struct PinFlowRow {
    uint32_t useType;
    PinFlow flow;
};
// A useType without a row here is refused with PAD_E_PARAM, so a new PIN operation needs a row as
// well as a flow of this four-argument shape.
const PinFlowRow kPinFlows[] = {
    {PAD_TYPE_VERIFYPIN, VerifyPinEnc},
    {PAD_TYPE_CHANGEPIN, ChangePinEnc},
    {PAD_TYPE_INITDEV, InitDevEnc},
    {PAD_TYPE_SETPIN, SetPinEnc},
};

// Both ends of the signature range belong to it. The tests pin this down: 201 and 299 reach the
// signature dialog, 999 the plain one, while 200 and 1000 give null, which the caller turns into
// PAD_E_PARAM.
ConfirmFlow confirmFlowOf(uint32_t type) {
    if (type >= PAD_CONFIRM_SIGNINFO_FIRST && type <= PAD_CONFIRM_SIGNINFO_LAST) return ConfirmSignatureInfoEnc;
    if (type == PAD_CONFIRM_PLAIN) return ConfirmEnc;
    return nullptr;
}

}  // namespace

extern "C" PINPAD_API uint32_t Pinpad_Indicator(void* reserved, void* fn, tagPADKEYINFO* keyInfo,
                                                tagPADPARAM* param) {
    // The flow wrappers dereference param without a check of their own, so null has to stop here.
    // reserved and keyInfo may be null because the wrappers ignore them.
    if (!fn || !param) return PAD_E_PARAM;
    for (const auto& row : kPinFlows)
        if (row.useType == param->useType) return row.flow(reserved, fn, keyInfo, param);
    return PAD_E_PARAM;
}

extern "C" PINPAD_API uint32_t Pinpad_CreateKeyEx(uint32_t socketID, void* fn, tagPADKEYINFO* keyInfo,
                                                  tagPADPARAM* param, uint32_t type) {
    if (!fn || !param) return PAD_E_PARAM;
    const ConfirmFlow flow = confirmFlowOf(type);
    return flow ? flow(socketID, fn, keyInfo, param) : PAD_E_PARAM;
}

extern "C" PINPAD_API uint32_t Pinpad_ShowDialog(uint32_t type, void* param) {
    if (!param) return PAD_E_PARAM;
    // Any other type is handled as a message box, so param must then point to an _ST_MSGBOX.
    if (type == PAD_DLG_GENKEY_WAIT) return DisplayProc(param);
    return MessageEnc(param);
}

extern "C" PINPAD_API uint32_t Pinpad_Param(int* value, int type) {
    // A null value is accepted and changes nothing, unlike PinPad_SetLanguage, where null still
    // sets the language type.
    if (!value) return 0;
    // Type 0 reads the value as a table index and may consult the stored preference; other types
    // go on to PinPad_SetLanguage.
    if (type == 0) {
        pinpad::setLanguageFromIndex(static_cast<uint32_t>(*value));
        return 0;
    }
    // Passing a copy keeps the caller's variable out of reach of the non-const pointer.
    uint32_t copy = static_cast<uint32_t>(*value);
    return PinPad_SetLanguage(&copy, static_cast<uint32_t>(type));
}

extern "C" PINPAD_API uint32_t PinPad_SetLanguage(void* value, uint32_t type) {
    if (!value) {
        // Nothing to read: only the choice between the two LCIDs changes.
        pinpad::setLanguageType(type);
        return 0;
    }
    uint32_t v;
    // Copying the bytes puts no alignment demand on the caller's pointer.
    std::memcpy(&v, value, sizeof v);
    pinpad::setLanguage(v, type);
    return 0;
}

extern "C" PINPAD_API uint32_t Pinpad_MLGetText() { return 0; }

PINPAD_API uint32_t Pinpad_MLChangeDlgRes(const char*, void*) { return 0; }

PINPAD_API uint32_t Pinpad_VerifyData(uint32_t utf8, const unsigned char* document, uint32_t length) {
    // No row list is passed, since just the parse result matters here.
    return pinpad::GetCSPShowData(utf8, document, length, nullptr, 0, nullptr) ? 1 : 0;
}
PINPAD_API uint32_t VerifySignInfo(uint32_t utf8, const unsigned char* document, uint32_t length) {
    return Pinpad_VerifyData(utf8, document, length);
}
PINPAD_API uint32_t VerifySignInfoEnc(uint32_t utf8, const unsigned char* document, uint32_t length) {
    return Pinpad_VerifyData(utf8, document, length);
}

PINPAD_API uint32_t ULangID2IntID(uint32_t index) { return pinpad::lcidOfIndex(index); }
PINPAD_API uint32_t IntID2ULangID(uint32_t lcid) { return pinpad::indexOfLcid(lcid); }
// Zero becomes 2 and other values pass through, so 3 stays 3.
PINPAD_API long returnResult(long result) { return result == 0 ? 2 : result; }
PINPAD_API uint32_t SetLanguage(void* value, uint32_t type) { return PinPad_SetLanguage(value, type); }

// The callback arrives untyped and is cast to the signature its operation expects. Nothing checks
// the match, so a caller pairing the wrong callback with a useType gets undefined behaviour.
PINPAD_API uint32_t VerifyPinEnc(void*, void* fn, tagPADKEYINFO*, tagPADPARAM* param) {
    return pinpad::verifyPinFlow(reinterpret_cast<PadVerifyPinFn>(fn), *param);
}
PINPAD_API uint32_t ChangePinEnc(void*, void* fn, tagPADKEYINFO*, tagPADPARAM* param) {
    return pinpad::changePinFlow(reinterpret_cast<PadSetPinFn>(fn), *param);
}
PINPAD_API uint32_t InitDevEnc(void*, void* fn, tagPADKEYINFO*, tagPADPARAM* param) {
    return pinpad::initDevFlow(reinterpret_cast<PadInitDevFn>(fn), *param);
}
PINPAD_API uint32_t SetPinEnc(void*, void* fn, tagPADKEYINFO*, tagPADPARAM* param) {
    return pinpad::setPinFlow(reinterpret_cast<PadSetPinFn>(fn), *param);
}
PINPAD_API uint32_t ConfirmEnc(uint32_t socketID, void* fn, tagPADKEYINFO*, tagPADPARAM* param) {
    return pinpad::confirmFlow(socketID, reinterpret_cast<PadConfirmFn>(fn), *param);
}
PINPAD_API uint32_t ConfirmSignatureInfoEnc(uint32_t socketID, void* fn, tagPADKEYINFO*, tagPADPARAM* param) {
    return pinpad::confirmSignatureInfoFlow(socketID, reinterpret_cast<PadSignConfirmFn>(fn), *param);
}

PINPAD_API uint32_t MessageEnc(void* param) {
    const auto* box = static_cast<const _ST_MSGBOX*>(param);
    const long r = pinpad::Message(pinpad::dialogLcid(), box->title, box->text, box->showCancel != 0, box->modal != 0);
    // Whatever is not DLG_OK counts as cancelled, including the immediate return of a non-modal
    // box.
    return r == pinpad::DLG_OK ? PAD_OK : PAD_E_CANCEL;
}

PINPAD_API uint32_t DisplayProc(void* param) {
    pinpad::Dlg_DisplayProc(pinpad::dialogLcid(), param);
    return 0;
}
