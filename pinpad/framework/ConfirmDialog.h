// What the two confirmation dialogs share: polling the caller's callback until the key stops
// waiting for its button, the optional time-out, and the key pictures of the two languages.
#pragma once
#include <QLabel>
#include <cstdint>
#include <memory>
#include <string>

#include "HVRWindow.h"
#include "PadResults.h"
#include "platform/ui/Timer.h"

class J6PINPAD_API ConfirmDialog : public HVRWindow {
    Q_OBJECT
public:
    ~ConfirmDialog() override;

    // Polls until an answer other than the waiting code, the time-out or the window's closing;
    // the dialog's own result (the answer that ended it, or the time-out value).
    unsigned long long runModalDialog();
    // The callback's last answer; 0xFFFFFFFF before the first.
    uint32_t fnCallBackReturn() const { return _fnCallBackReturn; }
    unsigned long long dialogReturn() const { return _dialogReturn; }
    void setDialogReturn(unsigned long long value) { _dialogReturn = value; }
    const std::string& langId() const { return _langId; }

protected:
    // pollKey and timeOutKey: the settings of the poll interval and the time-out (ms);
    // timeOutResult: the dialog result the time-out sets.
    ConfirmDialog(const char* resourceName, const char* pollKey, const char* timeOutKey,
                  unsigned long long timeOutResult);
    void initCommon(int lcid, uint32_t slotID, uint32_t socketID, uint8_t padMode, uint32_t continueWait,
                    bool timeOutQuit);
    // Asks the key once; buffer holds the 128-byte question.
    virtual uint32_t callCallBack(uint8_t* buffer) = 0;
    // The two pictures, the English one shown for 1033 only.
    void addPictures(QLayout* layout);
    QString text(const char* key) const;

    std::string _langId;
    uint32_t _slotID = 0;
    uint32_t _socketID = 0;
    uint8_t _padMode = 1;
    uint32_t _continueWait = ULVEX_WAIT_BUTTON;
    bool _timeOutQuit = false;
    QLabel* _image_CN = nullptr;
    QLabel* _image_EN = nullptr;

private:
    void poll();
    void timeOut();
    void stopTimers();
    const char* m_pollKey;
    const char* m_timeOutKey;
    unsigned long long m_timeOutResult;
    uint32_t _fnCallBackReturn = PAD_NO_ANSWER;
    unsigned long long _dialogReturn = 0;
    std::unique_ptr<ulvex::ui::Timer> _timer, _timerOut;
    bool _timerRunning = false;
};
