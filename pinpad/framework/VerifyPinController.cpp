/*
 * Asks for one PIN and accepts it on its length alone. initParam() has to run before the dialog is
 * shown, because it creates the field that done() and the wiping overrides use. done() either
 * finishes with OK or keeps the dialog open behind an alert sheet and has the PIN typed again.
 */
#include "VerifyPinController.h"

#include <QGridLayout>
#include <QVBoxLayout>
#include <syslog.h>

#include "PadText.h"

using namespace ulvex::ui;

namespace {
const int kVerifyMaxChars = 20;
}

VerifyPinController::VerifyPinController() : PinDialog("VerifyPin", PAD_DIALOG_REMOVED) {}

// Wiped here because the base destructor can no longer reach this class's wipeKept().
VerifyPinController::~VerifyPinController() { m_pin.wipe(); }

void VerifyPinController::initParam(int lcid, uint32_t slotID, unsigned long long maxPinLen,
                                    unsigned long long minPinLen, bool timeOutQuit, const char* errMsg) {
    initCommon(lcid, slotID, maxPinLen, minPinLen, timeOutQuit, errMsg);
    // Has to follow initCommon(), which sets the formatter from the caller's limits. With a
    // caller's range of 6 to 32, typing stops at 20 while done() still compares with 32.
    _textFormatter->setMaximumLength(kVerifyMaxChars);
    _textFormatter->setMaximumSize(kVerifyMaxChars);

    setWindowTitle(text("PAD_USE_TYPE_CHECKPIN"));
    _pinProperty = addLabel("_pinProperty");
    _pinProperty->setText(text("PAD_USE_TYPE_INPUTPIN"));
    _pinValue = addPinField("_pinValue");
    _pinStrengthProperty = addLabel("_pinStrengthProperty");
    _pinStrengthProperty->setText(text("PAD_PIN_STRENTH"));
    _pinStrengthValue = addLabel("_pinStrengthValue");

    auto* grid = new QGridLayout;
    grid->addWidget(_pinProperty, 0, 0);
    grid->addWidget(_pinValue, 0, 1);
    grid->addWidget(_pinStrengthProperty, 1, 0);
    grid->addWidget(_pinStrengthValue, 1, 1);
    auto* layout = new QVBoxLayout;
    layout->addLayout(grid);
    finishLayout(layout);
    _pinValue->setFocus();
}

void VerifyPinController::done() {
    const auto length = static_cast<unsigned long long>(_pinValue->text().size());
    // Both ends count as valid: with 6 to 16, lengths 6 and 16 pass, 5 and 17 bring the sheet.
    if (length >= _minPinLen && length <= _maxPinLen) {
        finish(PAD_DIALOG_OK);
        return;
    }
    showAlert(padFormatText("DISP_INVALID_PIN_INPUT", _langId, padRangeText(_minPinLen, _maxPinLen)), false,
              Alert::Critical, false, [this] {
                  _pinValue->wipe();
                  _pinValue->setFocus();
              });
}

void VerifyPinController::ReleaseResource() {
    syslog(LOG_INFO, "%s", (" verify pin " + std::string(21, '=')).c_str());
    PinDialog::ReleaseResource();
}
