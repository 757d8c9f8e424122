/*
 * Drives the PIN operations: ask the user, hand the PINs to the caller's callback, and decide from
 * its status whether to ask again. The typed PINs travel in the caller's parameter block, which is
 * wiped after every callback and once more when a flow returns. A wrong PIN with tries left
 * reopens the dialog; any other status ends the flow. The language is read once at the start, so a
 * flow keeps it through all its rounds. Verifying may first set an initial PIN through the token
 * library.
 */
#include "PinFlows.h"

#include <dlfcn.h>
#include <openssl/crypto.h>

#include <cstring>
#include <string>
#include <vector>

#include "PadDialogs.h"
#include "PadLanguage.h"
#include "platform/Paths.h"
#include "platform/Settings.h"
#include "platform/ui/CheckedFormat.h"

namespace pinpad {
namespace {

// Counts the terminating zero, hence the cut to 1023 bytes below.
constexpr size_t kErrorTextSize = 1024;

// Both PIN fields (0x29 to 0xA8); the length bytes keep their values.
void wipe(tagPADPARAM& param) { OPENSSL_cleanse(param.pin, sizeof param.pin + sizeof param.newPin); }

// The low four bits carry the tries left, so this accepts 0xE0E063C0 to 0xE0E063CF, including zero
// tries.
bool wrongPin(uint32_t s) { return (s & 0xFFFFFFF0u) == PAD_SW_PIN_RETRY; }
// Leaves out zero tries: 0xE0E063C3 allows another round, 0xE0E063C0 ends the flow.
bool retried(uint32_t s) { return s > PAD_SW_PIN_RETRY && s <= PAD_SW_PIN_RETRY + 15; }
uint32_t triesOf(uint32_t s) { return s - PAD_SW_PIN_RETRY; }

// "PinRemainTimes" formatted with n, at most 1023 bytes.
std::string remainingTriesText(uint32_t lcid, uint32_t n) {
    std::string text = ulvex::ui::formatInt(localizedText(lcid, "PinRemainTimes"), n);
    if (text.size() >= kErrorTextSize) text.resize(kErrorTextSize - 1);
    return text;
}

void showMessage(uint32_t lcid, const char* titleKey, const std::string& text, bool modal) {
    Message(lcid, localizedText(lcid, titleKey).c_str(), text.c_str(), false, modal);
}

void showBlocked(uint32_t lcid, const char* titleKey) {
    showMessage(lcid, titleKey, localizedText(lcid, "PinBlocked"), true);
}

// The factory-default PIN as the old PIN of a first set.
void putFactoryPin(tagPADPARAM& param) {
    // At most 64 bytes are taken, so the length fits its byte. The local copy is cleansed as well,
    // since wiping the block does not reach it.
    std::string pin = ulvex::settings::get("PINPAD_DEFAULT_PIN");
    const size_t n = pin.size() < sizeof param.pin ? pin.size() : sizeof param.pin;
    std::memcpy(param.pin, pin.data(), n);
    param.pinLength = static_cast<uint8_t>(n);
    OPENSSL_cleanse(&pin[0], pin.size());
}

// Sets the first PIN through the token library's P11_TOKEN_SetPIN, which is loaded for this call.
uint32_t setFirstPinThroughToken(tagPADPARAM& param) {
    const std::string path = ulvex::paths::installDir() + "/" + tokenLibraryName();
    // If the process already has the library loaded, this only adds a reference, which dlclose
    // gives back.
    void* token = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
    auto setPin = token ? reinterpret_cast<PadSetPinFn>(dlsym(token, "P11_TOKEN_SetPIN")) : nullptr;
    // Stays the answer when the library or its function cannot be found; the block is wiped in
    // that case too.
    uint32_t s = PAD_E_PARAM;
    if (setPin) {
        putFactoryPin(param);
        s = setPin(param.slotId, param.userType, param.pin, param.pinLength, param.newPin, param.newPinLength);
    }
    wipe(param);
    if (token) dlclose(token);
    return s;
}

// Wipes the block when a flow returns, whichever way it leaves.
struct WipeOnExit {
    // Holds a reference, so the block must outlive the flow. The length bytes stay readable to the
    // caller after the wipe.
    tagPADPARAM& param;
    ~WipeOnExit() { wipe(param); }
};

}  // namespace

const char* tokenLibraryName() { return "libJ6Token_VARNO.so"; }

uint32_t verifyPinFlow(PadVerifyPinFn fn, tagPADPARAM& param) {
    WipeOnExit guard{param};
    const uint32_t lcid = dialogLcid();
    std::string errorText;
    // A blocked key is reported without asking for a PIN or calling fn.
    if (param.triesLeft == 0) {
        showBlocked(lcid, "STR_ID_VERIFYPIN");
        return PAD_E_PIN_BLOCKED;
    }
    // Checked once, before the loop. Any end of this dialog other than OK, a removed key or a
    // time-out included, is returned as PAD_E_CANCEL.
    if (param.pinNotSet == 1) {
        if (InitDev(lcid, true, param.slotId, param.newPin, &param.newPinLength, param.maxPin, param.minPin,
                    param.timeoutFlag != 0) != DLG_OK)
            return PAD_E_CANCEL;
        // This wipes the new PIN too, so after a success the user types it again in the
        // verification dialog below.
        const uint32_t s = setFirstPinThroughToken(param);
        if (s != 0) return s;
    }
    for (;;) {
        const long r = VerifyPin(lcid, param.slotId, param.pin, &param.pinLength, param.maxPin, param.minPin,
                                 param.timeoutFlag != 0, errorText.c_str());
        if (r == DLG_REMOVED) return PAD_E_REMOVED;
        if (r == DLG_TIMEOUT) return PAD_E_TIMEOUT;
        if (r != DLG_OK) return PAD_E_CANCEL;
        const uint32_t s = fn(param.slotId, param.userType, param.pin, param.pinLength);
        // Wiped before any message is shown, so the PIN does not stay in memory while a box waits
        // for the user.
        wipe(param);
        if (s == 0 || s == PAD_E_TIMEOUT) return s;
        // The text appears in the next round's dialog: 0xE0E063C2 reopens it with 2 tries. With
        // 0xE0E063C0 there is no next round and the status goes back unchanged.
        if (wrongPin(s)) errorText = remainingTriesText(lcid, triesOf(s));
        if (s == PAD_SW_PIN_BLOCKED) {
            showBlocked(lcid, "STR_ID_VERIFYPIN");
            return PAD_E_PIN_BLOCKED;
        }
        if (!retried(s)) return s;
    }
}

uint32_t changePinFlow(PadSetPinFn fn, tagPADPARAM& param) {
    WipeOnExit guard{param};
    const uint32_t lcid = dialogLcid();
    std::string errorText;
    if (param.triesLeft == 0) {
        showBlocked(lcid, "STR_ID_CHANGEPIN");
        return PAD_E_PIN_BLOCKED;
    }
    for (;;) {
        // Every end other than OK becomes PAD_E_CANCEL; removal and time-out are not told apart
        // here as they are in verifyPinFlow.
        if (ChangePin(lcid, param.slotId, param.pin, &param.pinLength, param.newPin, &param.newPinLength,
                      param.maxPin, param.minPin, errorText.c_str()) != DLG_OK)
            return PAD_E_CANCEL;
        const uint32_t s =
            fn(param.slotId, param.userType, param.pin, param.pinLength, param.newPin, param.newPinLength);
        wipe(param);
        if (s == 0 || s == PAD_E_TIMEOUT) return s;
        // Only this status leads to another round, and both PINs must be typed again because the
        // block has just been wiped.
        if (retried(s)) {
            errorText = remainingTriesText(lcid, triesOf(s));
            continue;
        }
        if (s == PAD_SW_PIN_BLOCKED) {
            // The key reports the verification of the old PIN.
            showBlocked(lcid, "STR_ID_VERIFYPIN");
            return PAD_E_PIN_BLOCKED;
        }
        return s;
    }
}

uint32_t initDevFlow(PadInitDevFn fn, tagPADPARAM& param) {
    WipeOnExit guard{param};
    const uint32_t lcid = dialogLcid();
    for (;;) {
        const long r = InitDev(lcid, false, param.slotId, param.newPin, &param.newPinLength, param.maxPin,
                               param.minPin, param.timeoutFlag != 0);
        if (r == DLG_CANCEL) return PAD_E_CANCEL;
        if (r == DLG_REMOVED) return PAD_E_REMOVED;
        if (r == DLG_TIMEOUT) return PAD_E_TIMEOUT;
        if (r != DLG_OK) return PAD_E_PARAM;

        // Read anew in each round, because the copy is cleansed after the callback.
        std::vector<unsigned char> adminKey = ulvex::settings::getBytes("TOKEN_ADMIN_KEY");
        static char kLabel[] = "VARNO";  // the callback only reads it
        _S_DEV_INITINFO info;
        // Clearing the record leaves the fields not set below at zero, among them secondKey and
        // matrixKey.
        std::memset(&info, 0, sizeof info);
        info.size = sizeof info;
        info.field4 = 16;
        info.adminKeyLength = static_cast<uint32_t>(adminKey.size());
        info.adminKey = adminKey.data();
        info.field20 = 6;
        info.dataLength = param.newPinLength;
        // Points into the caller's block, so the wipe has to wait until fn has returned.
        info.data = param.newPin;
        info.labelLength = 0;
        info.label = kLabel;
        info.flags = 0;
        const uint32_t s = fn(param.slotId, &info);
        OPENSSL_cleanse(adminKey.data(), adminKey.size());
        wipe(param);
        if (s == 0 || s == PAD_E_TIMEOUT) return s;
        // This dialog takes no error text, so the tries are shown in a non-modal box that does not
        // hold up the next round. With no tries left the box says blocked and the status is
        // returned below.
        if (wrongPin(s)) {
            const uint32_t n = triesOf(s);
            showMessage(lcid, "PAD_USE_TYPE_INITDEV",
                        n == 0 ? localizedText(lcid, "PinBlocked") : remainingTriesText(lcid, n), false);
        }
        if (!retried(s)) return s;
    }
}

uint32_t setPinFlow(PadSetPinFn fn, tagPADPARAM& param) {
    WipeOnExit guard{param};
    const uint32_t lcid = dialogLcid();
    for (;;) {
        if (InitDev(lcid, true, param.slotId, param.newPin, &param.newPinLength, param.maxPin, param.minPin,
                    param.timeoutFlag != 0) != DLG_OK)
            return PAD_E_CANCEL;
        // Needed in every round, since the wipe after the callback clears the old PIN along with
        // the new one.
        putFactoryPin(param);
        const uint32_t s =
            fn(param.slotId, param.userType, param.pin, param.pinLength, param.newPin, param.newPinLength);
        wipe(param);
        if (s == 0 || s == PAD_E_TIMEOUT) return s;
        if (wrongPin(s)) {
            const uint32_t n = triesOf(s);
            showMessage(lcid, "PAD_USE_TYPE_INITDEV",
                        n == 0 ? localizedText(lcid, "PinBlocked") : remainingTriesText(lcid, n), false);
        }
        // Zero tries, a blocked PIN and unrelated errors all leave here with the callback's own
        // status.
        if (!retried(s)) return s;
    }
}

}  // namespace pinpad
