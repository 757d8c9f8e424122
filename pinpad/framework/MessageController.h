// The process's one message box ("Message"): modal with OK or OK and Cancel, or non-modal with
// a countdown after which it closes itself.
#pragma once
#include <QLabel>
#include <QPushButton>
#include <memory>
#include <string>

#include "HVRWindow.h"
#include "platform/ui/Timer.h"

class J6PINPAD_API MessageController : public HVRWindow {
    Q_OBJECT
public:
    // The shared instance, created on first use (under a lock) on the calling thread, which must
    // be the user-interface thread.
    static MessageController* GetInstance();

    // lcid, title, text (UTF-8; null: empty), whether Cancel is offered.
    void initParam(int lcid, const char* title, const char* info, bool showCancel);

    // 1 OK, 0 Cancel or closed. A countdown left from a non-modal request is stopped first, so
    // that it can never close this run.
    unsigned long long runModalDialog();
    // Shows the box, starts the countdown and returns at once.
    void runNoModalDialog();

    void done();
    void cancel();
    void closeDialog();
    QString localizedString(const char* key) const;
    unsigned long long dialogReturn() const { return _dialogReturn; }
    bool countdownRunning() const { return _CountDownTimer && _CountDownTimer->isValid(); }

private:
    MessageController();
    void apply();
    void stopCountdown();
    void tick();

    QLabel* _info;
    QPushButton* _done01;
    QPushButton* _done02;
    QPushButton* _cancel;
    unsigned long long _dialogReturn = 0;
    QString _title, _msg;
    bool _showCancel = false;
    std::string _langId = "2052";
    std::unique_ptr<ulvex::ui::Timer> _CountDownTimer;
    unsigned long long _Count = 0;
    unsigned long long _TimetoClose = 15;
};
