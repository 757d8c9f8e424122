/*
 * Shows a modal wait window with changing dots while a worker generates a key, and starts that
 * worker by a notification. initParam must come before runModalDialog, which subscribes to the
 * close notification, posts the start and enters the modal loop. m_closed links the notification
 * to the window: the observer sets it, and the run, the zero-delay shot and each tick check it. It
 * is not reset, so one object serves one run.
 */
#include "DisplayProcController.h"

#include <QTimer>
#include <QVBoxLayout>

#include "PadText.h"
#include "platform/Settings.h"

using namespace ulvex::ui;

DisplayProcController::DisplayProcController() {
    setObjectName("DisplayProcController");
    _info = new QLabel(this);
    _info->setObjectName("_info");
    _info->setMinimumWidth(360);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(_info);
    connect(this, &Window::windowWillClose, this, [this] {
        if (_timer) _timer->invalidate();
    });
}

DisplayProcController::~DisplayProcController() { m_observers.clear(); }

void DisplayProcController::initParam(int lcid, const char* info, std::any genkeyParam) {
    _langId = std::to_string(lcid);
    _msg = QString::fromUtf8(info ? info : "");
    _param = std::move(genkeyParam);
}

void DisplayProcController::runModalDialog(std::any) {
    // Listen before the worker can start, and latch the close: a worker that finishes at once
    // posts before the window runs, and the request to close would find no window.
    m_observers.add("NSDisplayProcClose", nullptr, [this](const Notification&) {
        m_closed = true;
        requestClose();
    });
    NotificationCenter::defaultCenter().post("GenKeyStartThread", nullptr, UserInfo{{"GenKeyParam", _param}});

    _nLoop = 2;
    _info->setText(_msg);
    adjustSize();
    _timer = Timer::scheduled(static_cast<int>(ulvex::settings::getInt("PINPAD_WAIT_TICK_MS")), true,
                              [this](Timer&) { tick(); });
    centerOnScreen();
    // Fires once the event loop runs, which covers a close that arrives between the check below
    // and the start of the modal loop.
    QTimer::singleShot(0, this, [this] {
        if (m_closed) close();
    });
    if (!m_closed) runModal();
    handleWindowClose();
}

// Steps through three pictures: from _nLoop 2 it shows three dots, at 3 six dots, then 0 is turned
// into 1, which shows the bare text before 2 comes round again.
void DisplayProcController::tick() {
    if (m_closed) {
        close();
        return;
    }
    QString text = padText("GenKeyWaiting", _langId);
    if (_nLoop == 2) text += "...";
    if (_nLoop == 3) text += "......";
    _info->setText(text);
    _nLoop = (_nLoop + 1) % 4;
    if (_nLoop == 0) _nLoop = 1;
}

void DisplayProcController::handleWindowClose() {
    if (_timer) _timer->invalidate();
    if (isVisible()) close();
    hide();
    m_observers.clear();
}
