// The initialise dialog ("InitDev"): a new PIN and its repetition, for a first PIN (set-PIN
// mode) or for initialising the key; checked for length, equality and the PIN rules.
#pragma once
#include "PinDialog.h"
#include "platform/ui/SecureString.h"

class J6PINPAD_API InitDevController : public PinDialog {
    Q_OBJECT
public:
    InitDevController();
    ~InitDevController() override;

    void initParam(int lcid, bool isSetPin, uint32_t slotID, unsigned long long maxPinLen,
                   unsigned long long minPinLen, bool timeOutQuit);

    const ulvex::ui::SecureString& newPin() const { return m_newPin; }
    bool bIsSetPin() const { return _bIsSetPin; }

    void done() override;
    // The new PIN field when it has the focus, else the repeat field.
    ulvex::ui::SecureTextField* getActiveTextField() override;

private:
    void keepEntries() override { m_newPin = _newPinValue->secret(); }
    void wipeFields() override;
    void wipeKept() override { m_newPin.wipe(); }
    void afterSheet();

    bool _bIsSetPin = false;
    QLabel* _newPinProperty = nullptr;
    ulvex::ui::SecureTextField* _newPinValue = nullptr;
    QLabel* _repeatPinProperty = nullptr;
    ulvex::ui::SecureTextField* _repeatPinValue = nullptr;
    QLabel* _newPinStrengthProperty = nullptr;
    QLabel* _newPinStrengthValue = nullptr;
    ulvex::ui::SecureString m_newPin;
};
