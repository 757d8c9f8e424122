// The change-PIN dialog ("ChangePin"): old PIN, new PIN and its repetition, checked for length,
// equality and the PIN rules. Removal of its key ends it as a cancel.
#pragma once
#include "PinDialog.h"
#include "platform/ui/SecureString.h"

class J6PINPAD_API ChangePinController : public PinDialog {
    Q_OBJECT
public:
    ChangePinController();
    ~ChangePinController() override;

    void initParam(int lcid, uint32_t slotID, unsigned long long maxPinLen, unsigned long long minPinLen,
                   const char* errMsg);

    const ulvex::ui::SecureString& oldPin() const { return m_oldPin; }
    const ulvex::ui::SecureString& newPin() const { return m_newPin; }

    void done() override;
    // The old PIN field when it has the focus, else the new PIN field when it has it, else the
    // repeat field.
    ulvex::ui::SecureTextField* getActiveTextField() override;

private:
    bool armsTimeOut() const override { return false; }
    void keepEntries() override;
    void wipeFields() override;
    void wipeKept() override;
    void afterSheet();

    QLabel* _oldPinProperty = nullptr;
    ulvex::ui::SecureTextField* _oldPinValue = nullptr;
    QLabel* _newPinProperty = nullptr;
    ulvex::ui::SecureTextField* _newPinValue = nullptr;
    QLabel* _repeatPinProperty = nullptr;
    ulvex::ui::SecureTextField* _repeatPinValue = nullptr;
    QLabel* _oldPinStrengthProperty = nullptr;
    QLabel* _oldPinStrengthValue = nullptr;
    QLabel* _newPinStrengthProperty = nullptr;
    QLabel* _newPinStrengthValue = nullptr;
    QLabel* _info = nullptr;
    ulvex::ui::SecureString m_oldPin, m_newPin;
};
