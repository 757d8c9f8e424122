// What the three PIN dialogs share: the language, slot and length limits, the result, the
// alert sheets, closing on the removal of their key, the optional time-out, the on-screen
// keyboard, and wiping every PIN field when the dialog ends.
#pragma once
#include <QBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "HVRTextFieldFormatter.h"
#include "HVRWindow.h"
#include "PadResults.h"
#include "PinKeyboard.h"
#include "platform/ui/Alert.h"
#include "platform/ui/NotificationCenter.h"
#include "platform/ui/SecureTextField.h"
#include "platform/ui/Timer.h"

class J6PINPAD_API PinDialog : public HVRWindow {
    Q_OBJECT
public:
    ~PinDialog() override;

    // Runs the window application-modal until OK with valid entries, Cancel, closing, removal of
    // the dialog's key or the time-out; orders it out and returns the result. The PIN fields are
    // wiped when the run ends; what OK accepted stays readable through the accessors until
    // ReleaseResource() or the dialog's end.
    unsigned long long runModalDialog();
    unsigned long long dialogReturn() const { return _dialogReturn.load(); }
    void closeDialog() { close(); }

    virtual void done() = 0;
    virtual void cancel();

    // Stops observing, wipes the kept PINs.
    virtual void ReleaseResource();

    // On-screen keyboard.
    void softKeyboard();
    void ShowKeyBoard();
    void HideKeyBoard();
    void btnInput(const QString& character);
    void btnBACK();
    void btnClean();
    void btnCAP();
    void btnOK() { done(); }
    void btnQuit() { cancel(); }
    bool bShow() const { return _bShow; }
    bool bChar() const { return _keyboard->bChar(); }
    const std::vector<QPushButton*>& btnBuffer() const { return _keyboard->btnBuffer(); }
    // The field that receives the keyboard's keys, or null.
    virtual ulvex::ui::SecureTextField* getActiveTextField() = 0;

    const std::string& langId() const { return _langId; }
    bool timeOutArmed() const { return _timerOut != nullptr; }

protected:
    // resourceName: the window's object name; removedResult: the result on removal of its key.
    PinDialog(const char* resourceName, unsigned long long removedResult);

    // Stores the parameters; the length limits give the formatter (verify passes its own).
    void initCommon(int lcid, uint32_t slotID, unsigned long long maxPinLen, unsigned long long minPinLen,
                    bool timeOutQuit, const char* errMsg);

    QString text(const char* key) const;
    ulvex::ui::SecureTextField* addPinField(const char* name);
    QLabel* addLabel(const char* name);
    // Lays the content out: rows of (label, field) pairs, hint, strength rows, buttons.
    QWidget* content() const { return _content; }
    void finishLayout(QLayout* layout);

    // Both limits of the formatter: the caller's maximum length.
    void limitPinLength(unsigned long long maxPinLen);
    // The checks of a new PIN and its repetition, in order: the new PIN's length, the
    // repetition's length, equality. The message key of the first that fails, or null.
    const char* newPinFailure(const ulvex::ui::SecureTextField* newPin,
                              const ulvex::ui::SecureTextField* repeat) const;
    // After a sheet: focuses the field of the first failing check of newPinFailure() (emptying a
    // repetition that is at least as long as the new PIN when they differ); false when none fails.
    bool focusAfterNewPinSheet(ulvex::ui::SecureTextField* newPin, ulvex::ui::SecureTextField* repeat);
    // Ends the checks of a new PIN: a sheet with the length or equality message failureKey
    // (formatted with the range), else a sheet with the message of a rule the new PIN breaks
    // (with Cancel when asked), else OK. afterSheet runs when a sheet ends.
    void refuseOrAccept(const char* failureKey, const ulvex::ui::SecureTextField* newPin, bool ruleSheetHasCancel,
                        std::function<void()> afterSheet);
    // Focuses the new PIN field and empties both, for a new PIN that must be typed again.
    void restartNewPin(ulvex::ui::SecureTextField* newPin, ulvex::ui::SecureTextField* repeat);

    // Ends the dialog with result (the first result decided wins) and closes it.
    void finish(unsigned long long result);

    // An alert sheet over the dialog: message = title, text as given; Cancel first when asked.
    void showAlert(const QString& text, bool hasCancel, ulvex::ui::Alert::Style style, bool withIcon,
                   std::function<void()> after);

    // Copies of the fields that OK accepted, kept for the accessors.
    virtual void keepEntries() = 0;
    virtual void wipeFields() = 0;
    virtual void wipeKept() = 0;
    virtual bool armsTimeOut() const { return true; }

    void resizeEvent(QResizeEvent* event) override;

    std::string _langId;
    uint32_t _slotID = 0;
    unsigned long long _maxPinLen = 0, _minPinLen = 0;
    bool _timeOutQuit = false;
    std::optional<std::string> _errMsg;
    std::shared_ptr<HVRTextFieldFormatter> _textFormatter;
    QPushButton* _done = nullptr;
    QPushButton* _cancel = nullptr;
    QPushButton* _softKeyboard = nullptr;

private:
    void windowClosing();
    std::atomic<unsigned long long> _dialogReturn{PAD_DIALOG_CANCEL};
    std::atomic<bool> m_decided{false};
    unsigned long long m_removedResult;
    std::unique_ptr<ulvex::ui::Timer> _timerOut;
    QWidget* _content;
    PinKeyboard* _keyboard = nullptr;
    bool _bShow = false;
    bool m_ended = false;
    ulvex::ui::ObserverSet m_observers;
};
