#include "InitDevController.h"

#include <QGridLayout>
#include <QVBoxLayout>

#include "PadText.h"
#include "PinEntryCheck.h"
#include "rules/PinRuleMessages.h"

using namespace ulvex::ui;

InitDevController::InitDevController() : PinDialog("InitDev", PAD_DIALOG_REMOVED) {}

InitDevController::~InitDevController() { m_newPin.wipe(); }

void InitDevController::initParam(int lcid, bool isSetPin, uint32_t slotID, unsigned long long maxPinLen,
                                  unsigned long long minPinLen, bool timeOutQuit) {
    initCommon(lcid, slotID, maxPinLen, minPinLen, timeOutQuit, nullptr);
    _bIsSetPin = isSetPin;
    _textFormatter->setMaximumLength(static_cast<int>(std::min<unsigned long long>(maxPinLen, INT_MAX)));
    _textFormatter->setMaximumSize(static_cast<int>(std::min<unsigned long long>(maxPinLen, INT_MAX)));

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
    const std::string range = padRangeText(_minPinLen, _maxPinLen);
    const char* failure = nullptr;
    if (!pinLengthInRange(_newPinValue->text(), _minPinLen, _maxPinLen))
        failure = "DISP_INVALID_NEW_PIN1_INPUT";
    else if (!pinLengthInRange(_repeatPinValue->text(), _minPinLen, _maxPinLen))
        failure = "DISP_INVALID_NEW_PIN2_INPUT";
    else if (_newPinValue->text() != _repeatPinValue->text())
        failure = "DISP_INVALID_NEW_PIN_DIF_INPUT";
    if (failure) {
        showAlert(padFormatText(failure, _langId, range), false, Alert::Informational, true, [this] { afterSheet(); });
        return;
    }
    const int code = pinRuleCode(_newPinValue->text());
    if (pinRuleRefused(code)) {
        showAlert(text(PinRuleMessageKey(code)), false, Alert::Informational, true, [this] { afterSheet(); });
        return;
    }
    finish(PAD_DIALOG_OK);
}

void InitDevController::afterSheet() {
    const QString newPin = _newPinValue->text(), repeat = _repeatPinValue->text();
    if (!pinLengthInRange(newPin, _minPinLen, _maxPinLen)) {
        _newPinValue->setFocus();
    } else if (!pinLengthInRange(repeat, _minPinLen, _maxPinLen)) {
        _repeatPinValue->setFocus();
    } else if (newPin != repeat) {
        _repeatPinValue->setFocus();
        if (repeat.size() >= newPin.size()) _repeatPinValue->wipe();
    } else if (pinRuleCode(newPin) > 2) {
        _newPinValue->setFocus();
        _newPinValue->wipe();
        _repeatPinValue->wipe();
    }
}

void InitDevController::wipeFields() {
    _newPinValue->wipe();
    _repeatPinValue->wipe();
}
