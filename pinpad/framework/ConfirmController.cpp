/*
 * Shows a request to press the key's button, with texts chosen by use type, and passes the base
 * class's polls on to the caller's callback. initParam has to run before the dialog is shown,
 * because it stores the callback and builds the labels.
 */
#include "ConfirmController.h"

#include <QVBoxLayout>

#include "platform/ui/Application.h"

namespace {
// What the window shows for a use type without texts of its own.
const char* kResourceTitle = "Confirm";
const char* kResourceUpperText = "Press the button on your USB key";
}  // namespace

ConfirmController::ConfirmController()
    : ConfirmDialog("Confirm", "PINPAD_CONFIRM_POLL_MS", "PINPAD_CONFIRM_TIMEOUT_MS", PAD_DIALOG_TIMEOUT) {}

void ConfirmController::initParam(int lcid, PadConfirmCallback fnCallBack, uint32_t slotID, uint32_t socketID,
                                  uint32_t useType, bool defaultPin, uint8_t padMode, uint32_t continueWait,
                                  bool timeOutQuit, uint32_t RemainTime) {
    initCommon(lcid, slotID, socketID, padMode, continueWait, timeOutQuit);
    _fnCallBack = fnCallBack;
    _useType = useType;
    _bFaultPin = defaultPin;
    _RemainTime = RemainTime;

    _info02 = new QLabel(kResourceUpperText, this);
    _info02->setObjectName("_info02");
    _info01 = new QLabel(this);
    _info01->setObjectName("_info01");
    _info02->setWordWrap(true);
    _info01->setWordWrap(true);
    QFont big = ulvex::ui::uiFont();
    big.setPointSize(14);
    big.setBold(true);
    _info02->setFont(big);

    // A null key means that the use type has no text here: type 7, for instance, keeps the title
    // "Confirm" and the built-in upper text. Types 5 and 14 depend on the flag, so with it set
    // they show STR_ID_SETPIN. The choice is made once; changing the flag later does not alter the
    // labels.
    const char* key = nullptr;
    switch (useType) {
        case 4: key = "PAD_DEV_LOGIN"; break;
        case 5:
        case 14: key = _bFaultPin ? "STR_ID_SETPIN" : "PAD_DEV_CHANGE_OLD"; break;
        case 10: key = "PAD_DEV_DEL_COS_PRIKEY"; break;
        case 11:
        case 12: key = "PAD_USE_TYPE_INITDEV"; break;
        default: break;
    }
    setWindowTitle(key ? text(key) : QString(kResourceTitle));
    if (key) _info02->setText(text(key));
    _info01->setText(text("PAD_DEV_OK_CANCEL"));

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(_info02);
    // Needs the language stored by initCommon above, which decides the picture shown.
    addPictures(layout);
    layout->addWidget(_info01);
    // The width is at least 420, and wider when the texts ask for it.
    resize(std::max(sizeHint().width(), 420), sizeHint().height());
}

// Without a callback the answer is the waiting code, so polling simply goes on. The 128 is the
// size of the buffer that ConfirmDialog::poll provides, and the two must stay equal.
uint32_t ConfirmController::callCallBack(uint8_t* buffer) {
    return _fnCallBack ? _fnCallBack(_socketID, buffer, 128) : _continueWait;
}
