/*
 * Supplies the shared frame of the PIN dialogs: fields, buttons, on-screen keyboard, time-out,
 * device removal and the wiping of entries. A derived dialog calls initCommon first, adds its
 * fields and ends with finishLayout; runModalDialog then runs it. The first event to set m_decided
 * fixes the result, whether that is a button, the time-out or a removal. Closing leads to
 * windowClosing, which keeps the entries after OK and wipes the fields.
 */
#include "PinDialog.h"

#include <QMetaObject>
#include <QResizeEvent>
#include <QTimer>
#include <climits>
#include <string>

#include "PadText.h"
#include "PinEntryCheck.h"
#include "rules/PinRuleMessages.h"
#include "platform/Paths.h"
#include "platform/Settings.h"
#include "platform/SystemVersion.h"

using namespace ulvex::ui;

namespace {
const char* kIconFile = "/Library/Frameworks/J6PinPad_VARNO.framework/Resources/VARNO1014.icns";
}

PinDialog::PinDialog(const char* resourceName, unsigned long long removedResult)
    : m_removedResult(removedResult), _content(new QWidget(this)) {
    setObjectName(resourceName);
    _content->setObjectName("_content");
    connect(this, &Window::windowWillClose, this, [this] { windowClosing(); });
}

// The observer captures this, so it is removed before the members it uses are destroyed.
PinDialog::~PinDialog() { m_observers.clear(); }

void PinDialog::initCommon(int lcid, uint32_t slotID, unsigned long long maxPinLen, unsigned long long minPinLen,
                           bool timeOutQuit, const char* errMsg) {
    _langId = std::to_string(lcid);
    _slotID = slotID;
    _maxPinLen = maxPinLen;
    _minPinLen = minPinLen;
    _timeOutQuit = timeOutQuit;
    if (errMsg && *errMsg) _errMsg = errMsg;
    _textFormatter = std::make_shared<HVRTextFieldFormatter>();
    _keyboard = new PinKeyboard(this, _langId, [this](PinKeyboard::Action action, const QString& character) {
        switch (action) {
            case PinKeyboard::Input: btnInput(character); break;
            case PinKeyboard::Cancel: btnQuit(); break;
            case PinKeyboard::Enter: btnOK(); break;
            case PinKeyboard::Case: btnCAP(); break;
            case PinKeyboard::Clear: btnClean(); break;
            case PinKeyboard::Back: btnBACK(); break;
        }
    });
    // Posted from device-event threads: record the result and hand the close to our thread.
    m_observers.add("kDeviceRemoveWindowClose", nullptr, [this](const Notification& note) {
        // A notification without user info applies to every slot; one that has it must name this
        // dialog's slot, and a missing slot number is ignored.
        if (note.userInfo) {
            auto slot = note.intValue("ULVEX_SOLTID");
            if (!slot || static_cast<uint32_t>(*slot) != _slotID) return;
        }
        if (!m_decided.exchange(true)) _dialogReturn = m_removedResult;
        requestClose();
    });
}

QString PinDialog::text(const char* key) const { return padText(key, _langId); }

SecureTextField* PinDialog::addPinField(const char* name) {
    auto* field = new SecureTextField(_content);
    field->setObjectName(name);
    field->setFormatter(_textFormatter);
    field->setMinimumWidth(220);
    return field;
}

QLabel* PinDialog::addLabel(const char* name) {
    auto* label = new QLabel(_content);
    label->setObjectName(name);
    return label;
}

void PinDialog::finishLayout(QLayout* layout) {
    _done = new QPushButton(text("OK"), _content);
    _done->setObjectName("_done");
    _done->setDefault(true);
    _cancel = new QPushButton(text("Cancel"), _content);
    _cancel->setObjectName("_cancel");
    _softKeyboard = new QPushButton("a1#", _content);
    _softKeyboard->setObjectName("_softKeyboard");
    // A click must not take the focus from the PIN field, since the focus tells the on-screen keys
    // where to type.
    _softKeyboard->setFocusPolicy(Qt::NoFocus);
    connect(_done, &QPushButton::clicked, this, [this] { done(); });
    connect(_cancel, &QPushButton::clicked, this, [this] { cancel(); });
    connect(_softKeyboard, &QPushButton::clicked, this, [this] { softKeyboard(); });
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(_softKeyboard);
    buttons->addStretch(1);
    buttons->addWidget(_cancel);
    buttons->addWidget(_done);
    if (auto* box = qobject_cast<QBoxLayout*>(layout)) box->addLayout(buttons);
    _content->setLayout(layout);
    QSize hint = _content->sizeHint();
    resize(std::max(hint.width(), 480), hint.height());
}

// Gives the content the area above the keyboard strip, which stays at the bottom edge. _keyboard
// is tested because a resize can arrive before initCommon has created it.
void PinDialog::resizeEvent(QResizeEvent* event) {
    HVRWindow::resizeEvent(event);
    const int keyboardHeight = _bShow ? int(PinKeyboard::kHeightGrowth) : 0;
    _content->setGeometry(0, 0, width(), height() - keyboardHeight);
    if (_keyboard) _keyboard->setGeometry(0, height() - PinKeyboard::kHeightGrowth, width(), PinKeyboard::kHeightGrowth);
}

unsigned long long PinDialog::runModalDialog() {
    // The time-out needs the dialog's consent, the caller's flag and a system version no higher
    // than the setting, the setting's own value included.
    if (armsTimeOut() && _timeOutQuit &&
        ulvex::sysinfo::systemVersionCode() <= static_cast<unsigned>(ulvex::settings::getInt("PINPAD_TIMEOUT_MAX_SYSTEM"))) {
        _timerOut = Timer::scheduled(static_cast<int>(ulvex::settings::getInt("PINPAD_PIN_TIMEOUT_MS")), false,
                                     [this](Timer&) { finish(PAD_DIALOG_TIMEOUT); });
    }
    centerOnScreen();
    // Runs inside the modal loop, once the window is shown: a removal that came before the run
    // (its close request found no window) ends it now; the caller's error text is shown once.
    QTimer::singleShot(0, this, [this] {
        if (m_decided) {
            close();
            return;
        }
        if (_errMsg) {
            std::string message = *_errMsg;
            _errMsg.reset();
            showAlert(QString::fromStdString(message), false, Alert::Informational, true, [] {});
        }
    });
    if (!m_decided) runModal();
    windowClosing();
    hide();
    return _dialogReturn;
}

// Runs on the close signal and again after the modal loop. m_ended limits keepEntries to the first
// pass: a second one would overwrite the kept PIN with the fields that the first pass has just
// wiped. For the same reason keeping comes before wiping.
void PinDialog::windowClosing() {
    _timerOut.reset();
    if (!m_ended) {
        m_ended = true;
        if (_dialogReturn == PAD_DIALOG_OK) keepEntries();
    }
    wipeFields();
}

// The exchange lets the first decision stand, so an OK clicked after a removal cannot replace the
// removal's result. The window closes either way.
void PinDialog::finish(unsigned long long result) {
    if (!m_decided.exchange(true)) _dialogReturn = result;
    close();
}

void PinDialog::cancel() { finish(PAD_DIALOG_CANCEL); }

// Also wipes the kept entries, so the caller has to read them before this call.
void PinDialog::ReleaseResource() {
    m_observers.clear();
    wipeFields();
    wipeKept();
}

void PinDialog::showAlert(const QString& message, bool hasCancel, Alert::Style style, bool withIcon,
                          std::function<void()> after) {
    auto* alert = new Alert(this);
    alert->setAlertStyle(style);
    alert->setMessageText(windowTitle());
    alert->setInformativeText(message);
    if (withIcon) alert->setIconFile(QString::fromStdString(ulvex::paths::resolve(kIconFile)));
    if (hasCancel) alert->addButton(text("Cancel"));
    alert->addButton(text("OK"));
    // The button code is dropped: after runs the same way for OK and Cancel.
    alert->beginSheetModalForWindow(this, [after](int) { after(); });
}

// The queued call resizes the window after the click handler has returned. Two quick clicks queue
// a show and then a hide, which run in that order.
void PinDialog::softKeyboard() {
    _bShow = !_bShow;
    QMetaObject::invokeMethod(this, _bShow ? &PinDialog::ShowKeyBoard : &PinDialog::HideKeyBoard, Qt::QueuedConnection);
}

void PinDialog::ShowKeyBoard() {
    if (_keyboard->isVisible()) return;
    // Set before the resize, because resizeEvent reads it. The window grows by the keyboard's
    // height and the content gives up the same amount, so the content keeps its height.
    _bShow = true;
    resize(width() + PinKeyboard::kWidthGrowth, height() + PinKeyboard::kHeightGrowth);
    _keyboard->setGeometry(0, height() - PinKeyboard::kHeightGrowth, width(), PinKeyboard::kHeightGrowth);
    _keyboard->layOutKeyBoard(width(), PinKeyboard::kHeightGrowth);
    _keyboard->show();
}

void PinDialog::HideKeyBoard() {
    if (!_keyboard->isVisible()) return;
    _keyboard->hideKeys();
    _keyboard->hide();
    // Cleared before the window shrinks, so that resizeEvent gives the content the full height
    // again.
    _bShow = false;
    resize(width() - PinKeyboard::kWidthGrowth, height() - PinKeyboard::kHeightGrowth);
}

// Types into the field the derived dialog names as active; with a null field the key does nothing,
// as in the two handlers below.
void PinDialog::btnInput(const QString& character) {
    if (SecureTextField* field = getActiveTextField()) field->insertText(character);
}

void PinDialog::btnBACK() {
    if (SecureTextField* field = getActiveTextField()) field->deleteBackward();
}

void PinDialog::btnClean() {
    if (SecureTextField* field = getActiveTextField()) field->wipe();
}

void PinDialog::btnCAP() { _keyboard->switchCase(); }

// Caps the value before narrowing it to int: 4294967296 becomes 2147483647, where a bare cast
// would give 0. One number serves for characters and bytes because the formatter admits ASCII, one
// byte per character in UTF-8.
void PinDialog::limitPinLength(unsigned long long maxPinLen) {
    const int limit = static_cast<int>(std::min<unsigned long long>(maxPinLen, INT_MAX));
    _textFormatter->setMaximumLength(limit);
    _textFormatter->setMaximumSize(limit);
}

// Returns the message key of the first failure, or null when both entries pass. Equality comes
// last, so a difference is reported for two entries of valid length.
const char* PinDialog::newPinFailure(const SecureTextField* newPin, const SecureTextField* repeat) const {
    if (!pinLengthInRange(newPin->text(), _minPinLen, _maxPinLen)) return "DISP_INVALID_NEW_PIN1_INPUT";
    if (!pinLengthInRange(repeat->text(), _minPinLen, _maxPinLen)) return "DISP_INVALID_NEW_PIN2_INPUT";
    if (newPin->text() != repeat->text()) return "DISP_INVALID_NEW_PIN_DIF_INPUT";
    return nullptr;
}

// Checks the entries again to learn which failure the sheet was about, and returns false if there
// is none. On a difference the repeat field is emptied if it is at least as long as the new PIN:
// with 8 new characters, a repeat of 8 is wiped, while one of 6 stays and can be continued.
bool PinDialog::focusAfterNewPinSheet(SecureTextField* newPin, SecureTextField* repeat) {
    const char* failure = newPinFailure(newPin, repeat);
    if (!failure) return false;
    // The comparison with a std::string tests the characters; two const char pointers would
    // compare addresses.
    if (failure == std::string("DISP_INVALID_NEW_PIN1_INPUT")) {
        newPin->setFocus();
    } else {
        repeat->setFocus();
        if (failure == std::string("DISP_INVALID_NEW_PIN_DIF_INPUT") && repeat->text().size() >= newPin->text().size())
            repeat->wipe();
    }
    return true;
}

void PinDialog::restartNewPin(SecureTextField* newPin, SecureTextField* repeat) {
    newPin->setFocus();
    newPin->wipe();
    repeat->wipe();
}

// Checks in two stages: the caller's failure key first, then the PIN rules, which are not
// consulted while a length or equality failure stands. Either refusal leaves the dialog open and
// hands afterSheet to the sheet; passing both ends the dialog with OK.
void PinDialog::refuseOrAccept(const char* failureKey, const SecureTextField* newPin, bool ruleSheetHasCancel,
                               std::function<void()> afterSheet) {
    if (failureKey) {
        showAlert(padFormatText(failureKey, _langId, padRangeText(_minPinLen, _maxPinLen)), false,
                  Alert::Informational, true, std::move(afterSheet));
        return;
    }
    const int code = pinRuleCode(newPin->text());
    if (pinRuleRefused(code)) {
        showAlert(text(PinRuleMessageKey(code)), ruleSheetHasCancel, Alert::Informational, true, std::move(afterSheet));
        return;
    }
    finish(PAD_DIALOG_OK);
}
