/*
 * Runs a modal window that asks a callback at intervals until it gives an answer other than the
 * waiting code, the time limit passes or the window is closed. initCommon supplies the language
 * and the codes, so it comes before addPictures and runModalDialog. The timers call poll and
 * timeOut while the modal loop runs; both leave their result in _dialogReturn and close the
 * window, which lets runModalDialog return it.
 */
#include "ConfirmDialog.h"

#include <QBoxLayout>
#include <QPainter>
#include <QPixmap>
#include <cstring>

#include "PadText.h"
#include "platform/Settings.h"
#include "platform/SystemVersion.h"
#include "platform/ui/Application.h"

using namespace ulvex::ui;

namespace {

// A key with its button lit and the word to press on it.
QPixmap keyPicture(const QString& word) {
    QPixmap picture(220, 70);
    // A new pixmap has undefined content, so it is cleared before painting.
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(40, 40, 40), 2));
    p.setBrush(QColor(70, 110, 170));
    p.drawRoundedRect(QRectF(10, 12, 170, 46), 12, 12);
    p.setBrush(QColor(230, 230, 230));
    p.drawRect(QRectF(180, 24, 30, 22));
    p.setBrush(QColor(250, 200, 60));
    p.drawEllipse(QPointF(140, 35), 15, 15);
    QFont font = uiFont();
    font.setPointSize(12);
    font.setBold(true);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(QRectF(18, 12, 100, 46), Qt::AlignCenter, word);
    return picture;
}

}  // namespace

ConfirmDialog::ConfirmDialog(const char* resourceName, const char* pollKey, const char* timeOutKey,
                             unsigned long long timeOutResult)
    : m_pollKey(pollKey), m_timeOutKey(timeOutKey), m_timeOutResult(timeOutResult) {
    setObjectName(resourceName);
    // Closing the window by any route stops the timers, so no poll follows into a window that is
    // gone.
    connect(this, &Window::windowWillClose, this, [this] { stopTimers(); });
}

ConfirmDialog::~ConfirmDialog() { stopTimers(); }

void ConfirmDialog::initCommon(int lcid, uint32_t slotID, uint32_t socketID, uint8_t padMode, uint32_t continueWait,
                               bool timeOutQuit) {
    // Kept as text because lookups take the LCID in that form, for example "1033".
    _langId = std::to_string(lcid);
    _slotID = slotID;
    _socketID = socketID;
    _padMode = padMode;
    _continueWait = continueWait;
    _timeOutQuit = timeOutQuit;
}

QString ConfirmDialog::text(const char* key) const { return padText(key, _langId); }

// Both pictures are created and placed, but only one is visible. Any language other than 1033 gets
// the Chinese one, 1028 included.
void ConfirmDialog::addPictures(QLayout* layout) {
    _image_CN = new QLabel(this);
    _image_CN->setObjectName("_image_CN");
    _image_CN->setPixmap(keyPicture(QString::fromUtf8("\xe7\xa1\xae\xe8\xae\xa4")));  // "confirm" in Chinese
    _image_EN = new QLabel(this);
    _image_EN->setObjectName("_image_EN");
    _image_EN->setPixmap(keyPicture("OK"));
    const bool english = _langId == "1033";
    _image_EN->setVisible(english);
    _image_CN->setVisible(!english);
    layout->addWidget(_image_CN);
    layout->addWidget(_image_EN);
    layout->setAlignment(_image_CN, Qt::AlignHCenter);
    layout->setAlignment(_image_EN, Qt::AlignHCenter);
}

// Results are reset first, so a dialog run a second time does not return its earlier answer. If
// the window closes without an answer or a time-out, the result stays 0.
unsigned long long ConfirmDialog::runModalDialog() {
    _fnCallBackReturn = PAD_NO_ANSWER;
    _dialogReturn = 0;
    _timerRunning = true;
    _timer = Timer::scheduled(static_cast<int>(ulvex::settings::getInt(m_pollKey)), true, [this](Timer&) { poll(); });
    // The limit applies only if the caller asked for it and the system version does not exceed the
    // configured maximum; on a newer system the dialog waits without one.
    if (_timeOutQuit && ulvex::sysinfo::systemVersionCode() <=
                            static_cast<unsigned>(ulvex::settings::getInt("PINPAD_TIMEOUT_MAX_SYSTEM")))
        _timerOut = Timer::scheduled(static_cast<int>(ulvex::settings::getInt(m_timeOutKey)), false,
                                     [this](Timer&) { timeOut(); });
    centerOnScreen();
    runModal();
    stopTimers();
    hide();
    return _dialogReturn;
}

// _timerRunning is false while the callback runs. If the callback lets events through, a further
// tick returns at once instead of asking a second time.
void ConfirmDialog::poll() {
    if (!_timer || !_timer->isValid() || !isVisible() || !_timerRunning) return;
    _timerRunning = false;
    uint8_t question[128];
    std::memset(question, 0, sizeof question);
    // The first byte carries the pad mode and the other 127 are zero.
    question[0] = _padMode;
    const uint32_t answer = callCallBack(question);
    _fnCallBackReturn = answer;
    // Any code but the waiting one ends the dialog, error codes included, and is returned
    // unchanged.
    if (answer != _continueWait) {
        _dialogReturn = answer;
        _timer->invalidate();
        close();
        return;
    }
    // Reached only after a waiting answer; once an answer is final, polling stays blocked.
    _timerRunning = true;
}

void ConfirmDialog::timeOut() {
    if (!_timerOut || !isVisible()) return;
    // Both timers stop before the result is set, so a late poll cannot overwrite it.
    stopTimers();
    _fnCallBackReturn = ULVEX_KEY_TIMEOUT;
    // The caller receives the result given to the constructor, while _fnCallBackReturn records the
    // key's time-out code.
    _dialogReturn = m_timeOutResult;
    close();
}

// Can run several times for one dialog, from the close signal, after the modal loop and in the
// destructor, and also before any timer exists, hence the null checks.
void ConfirmDialog::stopTimers() {
    if (_timer) _timer->invalidate();
    if (_timerOut) _timerOut->invalidate();
}
