/*
 * Builds the dialog that takes a new PIN twice and keeps it once it passes the checks. OK leads
 * through newPinFailure and refuseOrAccept: a refusal shows a sheet and then runs afterSheet,
 * while acceptance finishes the dialog, whose closing copies the PIN into m_newPin and wipes both
 * fields.
 */
#include "InitDevController.h"

#include <QGridLayout>
#include <QVBoxLayout>

#include "PinEntryCheck.h"

using namespace ulvex::ui;

InitDevController::InitDevController() : PinDialog("InitDev", PAD_DIALOG_REMOVED) {}

InitDevController::~InitDevController() { m_newPin.wipe(); }

void InitDevController::initParam(int lcid, bool isSetPin, uint32_t slotID, unsigned long long maxPinLen,
                                  unsigned long long minPinLen, bool timeOutQuit) {
    initCommon(lcid, slotID, maxPinLen, minPinLen, timeOutQuit, nullptr);
    _bIsSetPin = isSetPin;
    // Needs the formatter that initCommon creates; both PIN fields share it, so one call limits
    // them both.
    limitPinLength(maxPinLen);

    setWindowTitle(text(isSetPin ? "STR_ID_SETPIN" : "PAD_USE_TYPE_INITDEV"));
    _newPinProperty = addLabel("_newPinProperty");
    _newPinProperty->setText(text("PAD_INPUT_NEW_PIN1"));
    _newPinValue = addPinField("_newPinValue");
    _newPinStrengthProperty = addLabel("_newPinStrengthProperty");
    _newPinStrengthProperty->setText(text("PAD_INPUT_NEW_PIN1_STRENGTH"));
    _newPinStrengthValue = addLabel("_newPinStrengthValue");
    _repeatPinProperty = addLabel("_repeatPinProperty");
    _repeatPinProperty->setText(text("PAD_INPUT_NEW_PIN2"));
    _repeatPinValue = addPinField("_repeatPinValue");

    auto* grid = new QGridLayout;
    grid->addWidget(_newPinProperty, 0, 0);
    grid->addWidget(_newPinValue, 0, 1);
    grid->addWidget(_newPinStrengthProperty, 1, 0);
    grid->addWidget(_newPinStrengthValue, 1, 1);
    grid->addWidget(_repeatPinProperty, 2, 0);
    grid->addWidget(_repeatPinValue, 2, 1);
    auto* layout = new QVBoxLayout;
    layout->addLayout(grid);
    finishLayout(layout);
    _newPinValue->setFocus();
}

SecureTextField* InitDevController::getActiveTextField() {
    return _newPinValue->hasFocus() ? _newPinValue : _repeatPinValue;
}

void InitDevController::done() {
    refuseOrAccept(newPinFailure(_newPinValue, _repeatPinValue), _newPinValue, false, [this] { afterSheet(); });
}

// Length and equality failures are settled by focusAfterNewPinSheet. If it finds none, the sheet
// was about a PIN rule: a code above 2 empties both fields for a fresh start, while lower codes
// leave the entries as they are.
void InitDevController::afterSheet() {
    if (!focusAfterNewPinSheet(_newPinValue, _repeatPinValue) && pinRuleCode(_newPinValue->text()) > 2)
        restartNewPin(_newPinValue, _repeatPinValue);
}

void InitDevController::wipeFields() {
    _newPinValue->wipe();
    _repeatPinValue->wipe();
}
