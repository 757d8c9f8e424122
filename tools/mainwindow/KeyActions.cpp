// The main window's key actions: verify, set and change the PIN, change the label, key
// information, quick login, the system check, the repair, closing and the language.
#include <cstdio>
#include <cstring>

#include "CUlvexTokenManager.h"
#include "UlvexToolsController.h"

#include "ChangeLabelController.h"
#include "OpenWebWindowController.h"
#include "PinpadCall.h"
#include "SysInfoWindowController.h"
#include "TreeNodeData.h"
#include "ViewKeyInfoController.h"
#include "language/HVRLocalized.h"
#include "pinpad/PadParam.h"
#include "pinpad/PinpadApi.h"
#include "platform/Paths.h"
#include "platform/ui/Alert.h"
#include "platform/ui/CheckedFormat.h"
#include "token/P11Token.h"
#include "token/UlvexPinpad.h"

namespace UlvexTools {

namespace {

// Results the actions tell apart.
constexpr uint32_t kCancelled = 0xFFFFFF9Cu;  // -100
constexpr uint32_t kRemoved = PAD_E_REMOVED;
constexpr uint32_t kTimeout = PAD_E_TIMEOUT;
// The authorisation prompt was dismissed: the app closes its window.
constexpr int kAuthorizationCanceled = -60006;
constexpr int kAuthorizationDenied = -60007;
// This code and the denied one are only logged by btnRepair, and the window stays open.
constexpr int kAuthorizationToolExecuteFailure = -60031;

// Device parameters.
enum : uint32_t { PARAM_LABEL = 1, PARAM_PIN_INFO = 5, PARAM_QUICK_LOGIN = 8 };

// Strips blanks, tabs and line ends from the end only; text made of nothing else becomes empty.
std::string TrimRight(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

// Reads a 32-bit value at a byte offset of the configuration, in the machine's byte order. The
// copy avoids an unaligned read. Nothing checks the offset: at + 4 must stay within the structure.
uint32_t ConfigU32(const _S_DEV_CONFIG& config, size_t at) {
    uint32_t v = 0;
    std::memcpy(&v, reinterpret_cast<const uint8_t*>(&config) + at, sizeof v);
    return v;
}

}  // namespace

// titleKey is a localisation key and is looked up here, while text must already be in the user's
// language.
void UlvexToolsController::message(const char* titleKey, const std::string& text, bool modal) const {
    PinpadMessage(textStd(titleKey).c_str(), text.c_str(), modal);
}

bool UlvexToolsController::readConfig(uint32_t slot, _S_DEV_CONFIG& config) {
    config = _S_DEV_CONFIG{};
    const uint32_t size = sizeof config;
    // The structure's size is put into the first four bytes of reserved. This has to follow the
    // zeroing above, which would wipe it, and come before the call that receives the structure.
    std::memcpy(config.reserved, &size, sizeof size);
    return P11_TOKEN_GetTokenInfo(slot, nullptr, &config) == 0;
}

namespace {

// The PIN pad request of the main window's PIN actions.
PinpadRequest PinRequest(const KeyEntry& key, uint32_t useType, void* callback, const std::string& lang) {
    PinpadRequest r;
    r.slot = key.slot;
    r.useType = useType;
    r.minPin = 6;
    r.maxPin = 20;
    // The PIN pad takes the language as a number. A language without an id falls back to 2052, as
    // in setLang.
    r.language = std::atoi(HVRLocalized::queryLangId(lang).value_or("2052").c_str());
    r.languageType = 1;
    r.callback = callback;
    // Only a verification tells the PIN pad that the first PIN is still unset; setting and
    // changing pass 0 whatever the key's flag says.
    r.pinNotSet = useType == PAD_TYPE_VERIFYPIN ? (key.firstPinNotSet() ? 1 : 0) : 0;
    r.triesLeft = key.triesLeft();
    r.timeoutFlag = 0;
    return r;
}

}  // namespace

// ---- PIN ----

void UlvexToolsController::btnVerifyPin() {
    const KeyEntry* selected = selectedKey();
    if (!selected) return;
    // A copy: the list may be loaded again while the PIN dialog runs.
    const KeyEntry key = *selected;
    const std::string verify = textStd("STR_ID_VERIFYPIN");
    // With no tries left the PIN pad is not opened at all, and the user only learns that the PIN
    // is blocked.
    if (key.triesLeft() == 0) {
        message("STR_ID_VERIFYPIN", textStd("PinBlocked"));
        return;
    }
    const PinpadRequest request =
        PinRequest(key, PAD_TYPE_VERIFYPIN, reinterpret_cast<void*>(&P11_TOKEN_Login), _lang);
    const uint32_t result = RunPinpad(request);
    if (request.pinNotSet == 1) {
        // The PIN pad may have set a first PIN before the verification.
        _S_DEV_CONFIG config;
        // Bit 19 clear means that a first PIN now exists, even if the verification after it was
        // cancelled or failed. The reload lets the change-PIN button go from setting to changing;
        // the cancelled case below would not trigger one.
        if (readConfig(key.slot, config) && !((config.pinFlags >> 19) & 1)) refreshDAvi(key.slot);
    }
    if (result == 0) {
        message("STR_ID_VERIFYPIN", verify + " " + textStd("STR_ID_SUCCESS"));
        refreshDAvi(key.slot);
    } else if ((result & 0xFFFFFFF0u) == PAD_SW_PIN_RETRY) {
        // The low four bits of a retry result are the tries left: PAD_SW_PIN_RETRY + 3 gives n = 3
        // and the text with 3 filled in, while n = 0 is shown as blocked.
        const uint32_t n = result & 0xF;
        message("PAD_USE_TYPE_CHECKPIN",
                n == 0 ? textStd("PinBlocked") : ulvex::ui::formatInt(textStd("PinRemainTimes"), n));
        refreshDAvi(key.slot);
    } else if (result == kRemoved) {
        // The key was pulled out during the dialog: the list is loaded again without a message.
        refreshDAvi(key.slot);
    } else if (result != kCancelled) {
        message("STR_ID_VERIFYPIN", verify + " " + textStd("STR_ID_FAIL"));
        // A timeout is reported as a failure but does not reload the list. A cancelled dialog gets
        // neither message nor reload.
        if (result != kTimeout) refreshDAvi(key.slot);
    }
}

void UlvexToolsController::setPin() {
    const KeyEntry* selected = selectedKey();
    if (!selected) return;
    const KeyEntry key = *selected;
    // Setting and changing hand the PIN pad the same P11_TOKEN_SetPIN callback; the use type is
    // what tells them apart. The tries are not checked beforehand as in btnChangePin, because
    // ChangePinModeOf gives the Set mode only to a key with tries left.
    const uint32_t result =
        RunPinpad(PinRequest(key, PAD_TYPE_SETPIN, reinterpret_cast<void*>(&P11_TOKEN_SetPIN), _lang));
    const std::string set = textStd("STR_ID_SETPIN");
    if (result == PAD_E_PIN_BLOCKED || result == PAD_SW_PIN_BLOCKED) {
        message("STR_ID_SETPIN", textStd("PinBlocked"));
        refreshDAvi(key.slot);
    } else if (result == kCancelled) {
        message("STR_ID_SETPIN", set + " " + textStd("STR_ID_CANCEL"));
    } else if (result == 0) {
        // The button switches at once, before the message is shown. The reload requested below
        // works out the mode again from the key's own flags.
        setChangePinMode(ChangePinMode::Change);
        message("STR_ID_SETPIN", set + " " + textStd("STR_ID_SUCCESS"));
        refreshDAvi(key.slot);
    } else {
        message("STR_ID_SETPIN", set + " " + textStd("STR_ID_FAIL"));
        if (result != kTimeout) refreshDAvi(key.slot);
    }
    mBtnChangePin->setDown(false);
}

void UlvexToolsController::btnChangePin() {
    const KeyEntry* selected = selectedKey();
    if (!selected) return;
    const KeyEntry key = *selected;
    if (key.triesLeft() == 0) {
        message("STR_ID_CHANGEPIN", textStd("PinBlocked"));
        return;
    }
    const uint32_t result =
        RunPinpad(PinRequest(key, PAD_TYPE_CHANGEPIN, reinterpret_cast<void*>(&P11_TOKEN_SetPIN), _lang));
    const std::string change = textStd("STR_ID_CHANGEPIN");
    if (result == 0) {
        message("STR_ID_CHANGEPIN", change + textStd("STR_ID_SUCCESS"));
        // The tries and flags held in the snapshot date from before the dialog, so they are read
        // again.
        refreshDAvi(key.slot);
    } else if (result != kCancelled) {
        message("STR_ID_CHANGEPIN", change + textStd("STR_ID_FAIL"));
        if (result != kTimeout) refreshDAvi(key.slot);
    }
    mBtnChangePin->setDown(false);
}

// ---- Label and key information ----

void UlvexToolsController::btnChangeLabel() {
    const KeyEntry* selected = selectedKey();
    if (!selected) return;
    // Slot and serial are copied because a load finishing during the dialog replaces the list and
    // leaves selected dangling. After runModalDialog only these copies may be used.
    const uint32_t slot = selected->slot;
    const std::string serial = selected->serialText();
    mChangeLableWindow = std::make_unique<ChangeLabelController>();
    mChangeLableWindow->initParam(_lang, slot, TrimRight(selected->labelText()));
    const unsigned long ok = mChangeLableWindow->runModalDialog();
    // Taken before the reset below, which destroys the controller that holds it.
    const std::optional<std::string> label = mChangeLableWindow->label();
    mChangeLableWindow.reset();
    if (ok != 1 || !label) return;
    const std::string fail = textStd("STR_ID_CHANGELABEL") + " " + textStd("STR_ID_FAIL");
    // The key may have left while the dialog was open, so it is looked up again in the current
    // list before anything is written.
    if (!pTokenList || !FindKey(*pTokenList, slot)) {
        message("STR_ID_CHANGELABEL", fail);
        return;
    }
    // The same call serves both directions through one writable pointer: here the label is passed
    // in, in btnViewKeyInfo the buffer is filled. Hence the const_cast.
    if (P11_TOKEN_ManTokenParam(slot, PARAM_LABEL, const_cast<char*>(label->c_str())) != 0) {
        message("STR_ID_CHANGELABEL", fail);
        return;
    }
    // The key's node is found again by its slot: the tree may have been rebuilt meanwhile.
    const auto children = rootNode->children();
    // One index serves both the tree and the combo box, because addTokenToOutLineView adds one
    // item per child in the children's order.
    for (size_t i = 0; i < children.size(); ++i) {
        auto* data = dynamic_cast<SimpleNodeData*>(children[i]->nodeData().get());
        if (!data || data->getSlotID() != slot) continue;
        data->setName(SimpleNodeData::keyNodeName(QString::fromStdString(serial), QString::fromStdString(*label)));
        // Without the block, a change of the current index would run comboBoxSelectionDidChange
        // and reset the certificate table in the middle of this update.
        const QSignalBlocker block(cboxSelectedDavi);
        cboxSelectedDavi->setItemText(static_cast<int>(i), data->name());
        cboxSelectedDavi->setCurrentIndex(static_cast<int>(i));
    }
    message("STR_ID_CHANGELABEL", textStd("STR_ID_CHANGELABEL") + " " + textStd("STR_ID_SUCCESS"));
    // The new name above is only an immediate display; this reload replaces it with what the key
    // itself returns.
    refreshDAvi(slot);
}

void UlvexToolsController::btnViewKeyInfo() {
    const KeyEntry* selected = selectedKey();
    if (!selected || !selectedKeyTreeNode) return;
    const KeyEntry key = *selected;
    // Copied now, since the node may be replaced while the dialog below runs.
    const QString nodeName = static_cast<const SimpleNodeData&>(*selectedKeyTreeNode->nodeData()).name();
    unsigned char info[8] = {};
    const uint32_t status = P11_TOKEN_ManTokenParam(key.slot, PARAM_PIN_INFO, info);
    if (status != 0) {
        auto* alert = new ulvex::ui::Alert;
        alert->setAlertStyle(ulvex::ui::Alert::Warning);
        alert->addButton("OK");
        alert->setMessageText("error");
        // The status is shown as eight hexadecimal digits padded with zeros, so 0x30 appears as
        // 00000030. toUpper applies to the whole text, not just to the digits.
        alert->setInformativeText(QString("%1 %2 %3")
                                      .arg(text("Kavrin_Windows_View_Key_Info"), text("STR_ID_FAIL"))
                                      .arg(status, 8, 16, QChar('0'))
                                      .toUpper());
        alert->beginSheetModalForWindow(this, [](int) {});
        return;
    }
    // The label is whatever follows the six characters of the marker: in "SN:123  LABEL:abc" it is
    // found at 8, and the text from 14 on is "abc". Without the marker the label is empty.
    const int at = nodeName.indexOf("LABEL:");
    const std::string label = at < 0 ? std::string() : nodeName.mid(at + 6).toStdString();
    // Two 32-bit fields taken by byte offset and added: 65536 and 1024 are shown as "66560 bytes".
    // The sum is 32 bits wide as well and wraps beyond that.
    const uint32_t capacity = ConfigU32(key.config, 292) + ConfigU32(key.config, 300);
    // Kept in a member, not in a local, so that deviceRemoveCloseWindow can reach the dialog and
    // end its modal run when the key leaves.
    mViewKeyInfoController = std::make_unique<ViewKeyInfoController>();
    mViewKeyInfoController->initParam(_lang, key.slot, label, key.serialText(), std::to_string(capacity) + " bytes",
                                      std::to_string(info[2]));
    mViewKeyInfoController->runModalDialog();
    mViewKeyInfoController.reset();
}

void UlvexToolsController::btnWebLogin() {
    const KeyEntry* selected = selectedKey();
    if (!selected) return;
    const uint32_t slot = selected->slot;
    // Bit 8 of quickWord is the present setting: 0x0100 means on, 0x0001 means off.
    const bool flag = (selected->config.quickWord >> 8) & 1;
    mOpenWebWindowController = std::make_unique<OpenWebWindowController>();
    mOpenWebWindowController->initParam(_lang, flag);
    if (mOpenWebWindowController->runModalDialog() == 1) {
        // The choice is written as a single byte, 1 or 0. It is read from the controller before
        // the reset destroys it.
        uint8_t chosen = mOpenWebWindowController->bWebFlag() ? 1 : 0;
        const uint32_t status = P11_TOKEN_ManTokenParam(slot, PARAM_QUICK_LOGIN, &chosen);
        message("Kavrin_Windows_Quick_login",
                textStd("Kavrin_Windows_Quick_login") + textStd(status == 0 ? "STR_ID_SUCCESS" : "STR_ID_FAIL"));
        mOpenWebWindowController.reset();
        refreshDAvi(slot);
        return;
    }
    mOpenWebWindowController.reset();
}

// ---- System check, repair, close ----

void UlvexToolsController::btnSystemInfo() {
    // The window is modeless, so the button can be pressed while it is open. It is then brought
    // forward and keeps the parameters it was opened with.
    if (mSystemViewController->isOpen()) {
        mSystemViewController->bringToFront();
        return;
    }
    // The check is given the first key of the list, not the one chosen in the combo box. Without a
    // key it gets no serial and 0 tries.
    if (pTokenList && !pTokenList->empty()) {
        const KeyEntry& first = pTokenList->front();
        mSystemViewController->initParam(_lang, TrimRight(first.serialText()), first.triesLeft());
    } else {
        mSystemViewController->initParam(_lang, std::nullopt, 0);
    }
    mSystemViewController->runNoModalDialog();
}

// The bank code is part of the bundle's name: with applications in /Applications and a code of AB,
// the path is /Applications/HVR_AB_UsbKeyTools.app/Contents/Resources/script.sh.
std::string UlvexToolsController::repairScriptPath() {
    return ulvex::paths::applicationsDir() + "/HVR_" + ulvex::paths::bankCode() +
           "_UsbKeyTools.app/Contents/Resources/script.sh";
}

void UlvexToolsController::btnRepair() {
    const std::string path = repairScriptPath();
    std::printf("uninstall tool <sh = %s>\n", path.c_str());
    std::fflush(stdout);
    // The callback can come after the window is gone. It therefore holds only a weak reference to
    // the flag, which the destructor sets to false, and tests it before touching the window.
    std::weak_ptr<bool> alive = m_alive;
    // The administrator's environment is cleared: the script is told the install root and bank.
    m_runner.Run("/bin/sh", {path, ulvex::paths::root(), ulvex::paths::bankCode()},[this, alive](const ulvex::admin::AdminResult& r) {
        const auto living = alive.lock();
        if (!living || !*living) return;
        using ulvex::admin::AdminResult;
        // Authorisation outcomes are mapped to their own negative codes; in the remaining case the
        // result is the status of the run itself. One number can then be compared and logged
        // below.
        const int result = r.kind == AdminResult::Dismissed       ? kAuthorizationCanceled
                           : r.kind == AdminResult::NotAuthorised ? kAuthorizationDenied
                           : r.kind == AdminResult::NotStarted    ? kAuthorizationToolExecuteFailure
                                                                  : r.status;
        if (result == 0)
            std::fprintf(stderr, "msg :%s\n", "Uninstall sucessful");
        else if (result == kAuthorizationCanceled)
            close();
        else
            std::fprintf(stderr, "Uninstall error: %i\n", result);
    });
}

void UlvexToolsController::btnLogoutSys() { close(); }

// ---- Language ----

void UlvexToolsController::setLang(const std::optional<std::string>& lcid) {
    if (!lcid) return;
    // Stored under the same name that getLang reads, so the choice is found again at the next
    // start.
    HVRLocalized::SetValue(*lcid, std::string("langId"), true);
    CUlvexPinpad pad;
    // Without the PIN pad's parameter function the language is still saved; only the PIN pad is
    // not told.
    if (!pad.m_Pinpad_Param) return;
    int value = std::atoi(HVRLocalized::queryLangId(lcid).value_or("2052").c_str());
    // The member carries no usable signature, so it is cast to the type of the declared
    // Pinpad_Param, which lets the compiler check the arguments.
    reinterpret_cast<decltype(&Pinpad_Param)>(pad.m_Pinpad_Param)(&value, 1);
}

}  // namespace UlvexTools
