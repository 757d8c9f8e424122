/*
 * Runs a single shared message box either modally, returning the button's result, or non-modally
 * with a countdown. initParam stores the texts, and apply moves them into the widgets at the start
 * of each run. Because closeDialog clears title and text, initParam has to be called again before
 * the next run. The countdown timer is the state both modes share, so each run stops an old one
 * before going on.
 */
#include "MessageController.h"

#include <QHBoxLayout>
#include <QVBoxLayout>
#include <mutex>

#include "PadText.h"
#include "platform/Settings.h"

using namespace ulvex::ui;

// The object is not deleted here, so the pointer stays valid for the life of the process.
MessageController* MessageController::GetInstance() {
    static std::mutex lock;
    static MessageController* instance = nullptr;
    std::lock_guard<std::mutex> guard(lock);
    if (!instance) instance = new MessageController;
    return instance;
}

MessageController::MessageController() {
    setObjectName("Message");
    _info = new QLabel(this);
    _info->setObjectName("_info");
    _info->setWordWrap(true);
    _info->setMinimumWidth(320);
    _done01 = new QPushButton(this);
    _done01->setObjectName("_done01");
    _done02 = new QPushButton(this);
    _done02->setObjectName("_done02");
    _cancel = new QPushButton(this);
    _cancel->setObjectName("_cancel");
    connect(_done01, &QPushButton::clicked, this, [this] { done(); });
    connect(_done02, &QPushButton::clicked, this, [this] { done(); });
    connect(_cancel, &QPushButton::clicked, this, [this] { cancel(); });
    connect(this, &Window::windowWillClose, this, [this] { stopCountdown(); });
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(_cancel);
    buttons->addWidget(_done01);
    buttons->addWidget(_done02);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(_info, 1);
    layout->addLayout(buttons);
}

void MessageController::initParam(int lcid, const char* title, const char* info, bool showCancel) {
    _langId = std::to_string(lcid);
    _title = QString::fromUtf8(title ? title : "");
    _msg = QString::fromUtf8(info ? info : "");
    _showCancel = showCancel;
}

QString MessageController::localizedString(const char* key) const { return padText(key, _langId); }

// Of the two OK buttons, _done01 appears beside Cancel and _done02 stands alone; the visible one
// becomes the default button.
void MessageController::apply() {
    setWindowTitle(_title);
    _info->setText(_msg);
    _done01->setVisible(_showCancel);
    _cancel->setVisible(_showCancel);
    _done02->setVisible(!_showCancel);
    _done01->setText(localizedString("OK"));
    _done02->setText(localizedString("OK"));
    _cancel->setText(localizedString("Cancel"));
    (_showCancel ? _done01 : _done02)->setDefault(true);
    adjustSize();
}

unsigned long long MessageController::runModalDialog() {
    stopCountdown();
    if (isVisible()) hide();
    apply();
    // Reset before the run, so closing the window without a button returns 0 and not the previous
    // answer.
    _dialogReturn = 0;
    centerOnScreen();
    runModal();
    hide();
    return _dialogReturn;
}

void MessageController::runNoModalDialog() {
    apply();
    // Qt applies a modality when the window is shown, so it has to be set before show().
    setWindowModality(Qt::NonModal);
    show();
    _dialogReturn = 0;
    centerOnScreen();
    bringToFront();
    stopCountdown();
    _Count = static_cast<unsigned long long>(ulvex::settings::getInt("PINPAD_MESSAGE_COUNTDOWN"));
    _CountDownTimer = Timer::scheduled(static_cast<int>(ulvex::settings::getInt("PINPAD_MESSAGE_TICK_MS")), true,
                                       [this](Timer&) { tick(); });
}

// With a count of 3 the ticks show (3), (2) and (1), and the fourth tick closes the box. Until the
// first tick the text stands without a number.
void MessageController::tick() {
    if (_Count == 0) {
        closeDialog();
        return;
    }
    _info->setText(_msg + QString("(%1)").arg(_Count));
    _Count--;
}

void MessageController::stopCountdown() {
    if (_CountDownTimer) _CountDownTimer->invalidate();
}

void MessageController::done() {
    _dialogReturn = 1;
    closeDialog();
}

void MessageController::cancel() {
    _dialogReturn = 0;
    closeDialog();
}

void MessageController::closeDialog() {
    close();
    _title.clear();
    _msg.clear();
    stopCountdown();
}
