/*
 * Builds the change-PIN dialog and decides whether its three entries can be accepted. initParam
 * must run before the other methods use the fields, since it creates them. On confirmation done
 * picks at most one failure text and hands it over together with afterSheet, which puts the focus
 * where the user has to correct something. Accepted PINs are kept as secrets apart from the
 * fields, and the two sets are wiped separately.
 */
#include "ChangePinController.h"

#include <QGridLayout>
#include <QVBoxLayout>

#include "PinEntryCheck.h"

using namespace ulvex::ui;

ChangePinController::ChangePinController() : PinDialog("ChangePin", PAD_DIALOG_CANCEL) {}

// Called here because the base class destructor could no longer reach this override: by then the
// derived part is gone.
ChangePinController::~ChangePinController() { wipeKept(); }

void ChangePinController::initParam(int lcid, uint32_t slotID, unsigned long long maxPinLen,
                                    unsigned long long minPinLen, const char* errMsg) {
    initCommon(lcid, slotID, maxPinLen, minPinLen, false, errMsg);
    limitPinLength(maxPinLen);

    setWindowTitle(text("PAD_USE_TYPE_CHANGEPIN"));
    _oldPinProperty = addLabel("_oldPinProperty");
    _oldPinProperty->setText(text("PAD_INPUT_OLD_PIN"));
    _oldPinValue = addPinField("_oldPinValue");
    _oldPinStrengthProperty = addLabel("_oldPinStrengthProperty");
    _oldPinStrengthProperty->setText(text("PAD_INPUT_OLD_PIN_STRENGTH"));
    _oldPinStrengthValue = addLabel("_oldPinStrengthValue");
    _newPinProperty = addLabel("_newPinProperty");
    _newPinProperty->setText(text("PAD_INPUT_NEW_PIN1"));
    _newPinValue = addPinField("_newPinValue");
    _newPinStrengthProperty = addLabel("_newPinStrengthProperty");
    _newPinStrengthProperty->setText(text("PAD_INPUT_NEW_PIN1_STRENGTH"));
    _newPinStrengthValue = addLabel("_newPinStrengthValue");
    _repeatPinProperty = addLabel("_repeatPinProperty");
    _repeatPinProperty->setText(text("PAD_INPUT_NEW_PIN2"));
    _repeatPinValue = addPinField("_repeatPinValue");
    _info = addLabel("_info");
    _info->setText(text("PAD_INPUT_PIN_TIPS"));
    _info->setWordWrap(true);

    auto* grid = new QGridLayout;
    grid->addWidget(_oldPinProperty, 0, 0);
    grid->addWidget(_oldPinValue, 0, 1);
    grid->addWidget(_oldPinStrengthProperty, 1, 0);
    grid->addWidget(_oldPinStrengthValue, 1, 1);
    grid->addWidget(_newPinProperty, 2, 0);
    grid->addWidget(_newPinValue, 2, 1);
    grid->addWidget(_newPinStrengthProperty, 3, 0);
    grid->addWidget(_newPinStrengthValue, 3, 1);
    grid->addWidget(_repeatPinProperty, 4, 0);
    grid->addWidget(_repeatPinValue, 4, 1);
    auto* layout = new QVBoxLayout;
    layout->addLayout(grid);
    layout->addWidget(_info);
    finishLayout(layout);
    _oldPinValue->setFocus();
}

// The repeat field is also the answer when no field has the focus, so the result is never null
// once initParam has run.
SecureTextField* ChangePinController::getActiveTextField() {
    if (_oldPinValue->hasFocus()) return _oldPinValue;
    if (_newPinValue->hasFocus()) return _newPinValue;
    return _repeatPinValue;
}

// The old PIN's length is checked first, and the new PIN is looked at only if that passes, so the
// user sees one message at a time, in the order of the fields.
void ChangePinController::done() {
    const char* failure = pinLengthInRange(_oldPinValue->text(), _minPinLen, _maxPinLen)
                              ? newPinFailure(_newPinValue, _repeatPinValue)
                              : "DISP_INVALID_OLD_PIN_INPUT";
    // Equality is tested last, so it cannot replace an earlier failure. An old PIN repeated as a
    // valid new one is refused here.
    if (!failure && _oldPinValue->text() == _newPinValue->text()) failure = "DISP_INVALID_OLD_NEW_PIN_SAME";
    refuseOrAccept(failure, _newPinValue, true, [this] { afterSheet(); });
}

// Follows the order of the checks in done: a bad old PIN gets the focus first. Otherwise the new
// PIN's own handling is tried, and only if it reports nothing done are an unchanged PIN or a rule
// code above 2 made to restart the new entry.
void ChangePinController::afterSheet() {
    if (!pinLengthInRange(_oldPinValue->text(), _minPinLen, _maxPinLen))
        _oldPinValue->setFocus();
    else if (!focusAfterNewPinSheet(_newPinValue, _repeatPinValue) &&
             (_oldPinValue->text() == _newPinValue->text() || pinRuleCode(_newPinValue->text()) > 2))
        restartNewPin(_newPinValue, _repeatPinValue);
    _errMsg.reset();
}

// The repetition is not kept, as it has to match the new PIN.
void ChangePinController::keepEntries() {
    m_oldPin = _oldPinValue->secret();
    m_newPin = _newPinValue->secret();
}

void ChangePinController::wipeFields() {
    _oldPinValue->wipe();
    _newPinValue->wipe();
    _repeatPinValue->wipe();
}

// Separate from wiping the fields, so that the fields can be cleared while the kept PINs are still
// needed by the caller.
void ChangePinController::wipeKept() {
    m_oldPin.wipe();
    m_newPin.wipe();
}
