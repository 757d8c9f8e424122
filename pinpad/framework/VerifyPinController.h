// The verify-PIN dialog ("VerifyPin"): one PIN field, its length checked against the caller's
// range; at most 20 characters whatever the caller's maximum.
#pragma once
#include "PinDialog.h"
#include "platform/ui/SecureString.h"

class J6PINPAD_API VerifyPinController : public PinDialog {
    Q_OBJECT
public:
    VerifyPinController();
    ~VerifyPinController() override;

    // lcid: the dialog's language; errMsg: the flow's error text (UTF-8, "" or null: none).
    void initParam(int lcid, uint32_t slotID, unsigned long long maxPinLen, unsigned long long minPinLen,
                   bool timeOutQuit, const char* errMsg);

    // The PIN that OK accepted (empty otherwise, and after ReleaseResource()).
    const ulvex::ui::SecureString& pin() const { return m_pin; }

    void done() override;
    ulvex::ui::SecureTextField* getActiveTextField() override { return _pinValue; }
    void ReleaseResource() override;

private:
    void keepEntries() override { m_pin = _pinValue->secret(); }
    void wipeFields() override { _pinValue->wipe(); }
    void wipeKept() override { m_pin.wipe(); }

    QLabel* _pinProperty = nullptr;
    ulvex::ui::SecureTextField* _pinValue = nullptr;
    QLabel* _pinStrengthProperty = nullptr;
    QLabel* _pinStrengthValue = nullptr;
    ulvex::ui::SecureString m_pin;
};
