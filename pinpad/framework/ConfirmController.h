// The plain confirmation ("Confirm"): asks the user to press the key's button while it polls
// the caller's callback.
#pragma once
#include "ConfirmDialog.h"

class J6PINPAD_API ConfirmController : public ConfirmDialog {
    Q_OBJECT
public:
    ConfirmController();

    // lcid, callback, slot id, socket id, use type (selects the texts), PIN-not-set flag, pad
    // mode, waiting code, time-out flag, tries left (kept only).
    void initParam(int lcid, PadConfirmCallback fnCallBack, uint32_t slotID, uint32_t socketID, uint32_t useType,
                   bool defaultPin, uint8_t padMode, uint32_t continueWait, bool timeOutQuit, uint32_t RemainTime);

    bool bFaultPin() const { return _bFaultPin; }
    void setBFaultPin(bool value) { _bFaultPin = value; }

private:
    uint32_t callCallBack(uint8_t* buffer) override;

    QLabel* _info01 = nullptr;
    QLabel* _info02 = nullptr;
    PadConfirmCallback _fnCallBack = nullptr;
    uint32_t _useType = 0;
    bool _bFaultPin = false;
    uint32_t _RemainTime = 0;
};
