// CUlvexTokenItem: the PIN check and the deletion of a container's objects.
#include <cstring>

#include "CUlvexP11.h"
#include "CUlvexTokenItem.h"
#include "P11Inter.h"
#include "PinCheck.h"
#include "PinpadCall.h"
#include "ToolsPaths.h"
#include "pinpad/LanguageIndex.h"
#include "pinpad/PadParam.h"
#include "token/P11Token.h"

namespace UlvexTools {

namespace {

uint8_t OtherUsage(uint32_t usage) { return usage == P11_SPEC_SIGN ? P11_SPEC_EXCHANGE : P11_SPEC_SIGN; }

bool HasPrivateKey(CP11Inter& p11, const tag_H_DATA& name, uint8_t usage) {
    uint8_t index = 0;
    return p11.GetKeyPairId(name, usage, &index) == CKR_OK;
}

// Whether the container still holds a key pair or a certificate of this usage. Only "none of
// them" (CKR_DATA_INVALID from every probe) counts as empty: a probe that fails otherwise keeps
// the objects, so that nothing valid is deleted on a doubt.
bool HoldsUsage(CP11Inter& p11, const tag_H_DATA& name, uint8_t usage) {
    if (p11.GetPubKeyInfo(name, usage, nullptr, nullptr) != CKR_DATA_INVALID) return true;
    uint8_t index = 0;
    if (p11.GetKeyPairId(name, usage, &index) != CKR_DATA_INVALID) return true;
    unsigned char der[32768];
    tag_H_DATA cert{der, sizeof der};
    return p11.ExportCert(name, usage, cert, nullptr) != CKR_DATA_INVALID;
}

}  // namespace

uint32_t CUlvexTokenItem::X_InputPasswd(uint32_t slot, const _S_DEV_CONFIG& config) {
    PinpadRequest request;
    request.slot = slot;
    request.useType = PAD_TYPE_VERIFYPIN;
    request.minPin = 6;
    request.maxPin = 20;
    // The configuration holds the key's language index; the PIN pad takes the tools app's
    // language as an LCID.
    request.language = static_cast<int>(pinpad::lcidOfIndex(config.language));
    request.languageType = 1;
    request.callback = reinterpret_cast<void*>(&P11_TOKEN_Login);
    request.pinNotSet = (config.pinFlags >> 19) & 1;
    request.triesLeft = config.userPinInfo[2];
    return MapPinpadResult(RunPinpad(request));
}

uint32_t CUlvexTokenItem::DeleteCert(const char* name, uint32_t slot, uint32_t usage) {
    CP11Inter p11(slot);
    if (CK_RV rv = p11.Init(ModulePath().c_str())) return static_cast<uint32_t>(rv);
    if (CK_RV rv = p11.OpenSession(slot)) return static_cast<uint32_t>(rv);
    _S_DEV_CONFIG config{};
    if (CK_RV rv = p11.GetDeviceInfo(slot, &config)) return static_cast<uint32_t>(rv);

    const tag_H_DATA container{reinterpret_cast<unsigned char*>(const_cast<char*>(name)),
                               name ? std::strlen(name) : 0};
    const bool signPub = p11.GetPubKeyInfo(container, P11_SPEC_SIGN, nullptr, nullptr) == CKR_OK;
    const bool exchangePub = p11.GetPubKeyInfo(container, P11_SPEC_EXCHANGE, nullptr, nullptr) == CKR_OK;
    // The key deletes a private key only after the user PIN: a container with a key pair, or with
    // a private key that lost its public key, asks for it; one without keys is deleted at once.
    if (signPub || exchangePub || HasPrivateKey(p11, container, P11_SPEC_SIGN) ||
        HasPrivateKey(p11, container, P11_SPEC_EXCHANGE))
        if (uint32_t status = X_InputPasswd(slot, config)) return status;

    CK_RV rv;
    // One usage is cleared alone whenever the other still has objects of its own; the whole
    // container goes only when nothing of the other usage is left in it.
    if (usage != 0 && ((signPub && exchangePub) || HoldsUsage(p11, container, OtherUsage(usage)))) {
        const uint8_t spec = static_cast<uint8_t>(usage);
        rv = p11.DeleteKeyPair(container, spec, true);
        if (rv == CKR_OK) rv = p11.DeleteCert(container, spec);
    } else {
        rv = p11.DeleteObject(container, 0, true);
    }
    return Ulvex::CUlvexP11::X_ErrorConvert(rv);
}

}  // namespace UlvexTools
