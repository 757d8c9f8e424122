/*
 * Runs the framework's dialogs for the PIN flows and moves their results into plain buffers and
 * codes. In each wrapper the application object comes first, then the dialog's parameters, then
 * the run. An accepted PIN is copied out of the dialog before its resources are released, and only
 * after DLG_OK. The text helpers look up a key in the language given by the caller, so nothing
 * here reads the process-wide language.
 */
#include "PadDialogs.h"

#include <cstring>

#include "ChangePinController.h"
#include "DisplayProcController.h"
#include "InitDevController.h"
#include "MessageController.h"
#include "VerifyPinController.h"
#include "language/HVRLocalized.h"
#include "platform/ui/Application.h"

namespace pinpad {
namespace {

// A dialog that ends with 0 counts as cancelled; 1, 3 and 8 pass through as OK, removed and timed
// out.
long mapResult(unsigned long long result) { return result == 0 ? DLG_CANCEL : static_cast<long>(result); }

// Copies an accepted PIN into a field of the block; false when it does not fit.
bool copyPin(const ulvex::ui::SecureString& pin, uint8_t* field, uint8_t* length) {
    // 64 bytes fill the field exactly and get no terminating zero, so readers must go by the
    // length; 65 bytes are refused before anything is written.
    if (pin.size() > kPinFieldSize) return false;
    std::memcpy(field, pin.data(), pin.size());
    *length = static_cast<uint8_t>(pin.size());
    return true;
}

}  // namespace

long VerifyPin(uint32_t lcid, uint32_t slotId, uint8_t* pin, uint8_t* pinLength, uint32_t maxLength,
               uint32_t minLength, bool timeOut, const char* errorText) {
    ulvex::ui::ensureApplication();
    VerifyPinController dialog;
    dialog.initParam(static_cast<int>(lcid), slotId, maxLength, minLength, timeOut, errorText);
    long result = mapResult(dialog.runModalDialog());
    if (result == DLG_OK && !copyPin(dialog.pin(), pin, pinLength)) result = DLG_CANCEL;
    dialog.ReleaseResource();
    return result;
}

long ChangePin(uint32_t lcid, uint32_t slotId, uint8_t* oldPin, uint8_t* oldLength, uint8_t* newPin,
               uint8_t* newLength, uint32_t maxLength, uint32_t minLength, const char* errorText) {
    ulvex::ui::ensureApplication();
    ChangePinController dialog;
    dialog.initParam(static_cast<int>(lcid), slotId, maxLength, minLength, errorText);
    long result = mapResult(dialog.runModalDialog());
    // The old PIN's size is tested before the new PIN is copied, so the block receives both PINs
    // or neither; the last copyPin can then no longer fail.
    if (result == DLG_OK &&
        (dialog.oldPin().size() > kPinFieldSize || !copyPin(dialog.newPin(), newPin, newLength) ||
         !copyPin(dialog.oldPin(), oldPin, oldLength)))
        result = DLG_CANCEL;
    dialog.ReleaseResource();
    return result;
}

long InitDev(uint32_t lcid, bool setPinMode, uint32_t slotId, uint8_t* newPin, uint8_t* newLength,
             uint32_t maxLength, uint32_t minLength, bool timeOut) {
    ulvex::ui::ensureApplication();
    InitDevController dialog;
    dialog.initParam(static_cast<int>(lcid), setPinMode, slotId, maxLength, minLength, timeOut);
    long result = mapResult(dialog.runModalDialog());
    if (result == DLG_OK && !copyPin(dialog.newPin(), newPin, newLength)) result = DLG_CANCEL;
    dialog.ReleaseResource();
    return result;
}

long Message(uint32_t lcid, const char* title, const char* text, bool showCancel, bool modal) {
    ulvex::ui::ensureApplication();
    // The box is a shared instance, not a local like the other dialogs, so it still exists when
    // the non-modal branch returns.
    MessageController* box = MessageController::GetInstance();
    box->initParam(static_cast<int>(lcid), title, text, showCancel);
    if (!modal) {
        box->runNoModalDialog();
        return DLG_CANCEL;
    }
    return mapResult(box->runModalDialog());
}

std::string localizedText(uint32_t lcid, const char* key) {
    // The language is passed as decimal text, for example "1033".
    return HVRLocalized::localizedStringForKey(std::string(key), std::to_string(lcid));
}

int localizedString(uint32_t lcid, const char* key, char* buffer, size_t size) {
    if (!buffer) return 1;
    const std::string text = localizedText(lcid, key);
    // The strict comparison leaves room for the zero: a text of 9 bytes needs a size of at least
    // 10. The result is 1 even when nothing was copied.
    if (text.size() < size) {
        std::memset(buffer, 0, size);
        std::memcpy(buffer, text.data(), text.size());
    }
    return 1;
}

int Dlg_DisplayProc(uint32_t lcid, void* genKeyParam) {
    ulvex::ui::ensureApplication();
    DisplayProcController dialog;
    const std::string text = localizedText(lcid, "GenKeyWaiting");
    // The any holds a void*, so it can only be read back as exactly that type. The text is a local
    // that outlives the modal run.
    dialog.initParam(static_cast<int>(lcid), text.c_str(), std::any(genKeyParam));
    dialog.runModalDialog();
    dialog.close();
    return 1;
}

}  // namespace pinpad
