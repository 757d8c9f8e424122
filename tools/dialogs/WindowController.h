// The pattern of the tools app's small dialogs: a window named after its layout, texts in the
// dialog's language (an LCID text such as "2052"), a modal run that returns dialogReturn (1 when
// the user confirmed, 0 otherwise), and OK, Cancel and the close box all ending the run.
// Values a dialog shows are its own copies, never references into the caller's data.
#pragma once
#include <QString>
#include <string>

#include "HVRWindow.h"

namespace UlvexTools {

class WindowController : public HVRWindow {
    Q_OBJECT
public:
    // nibName: the window's object name, by which the test driver and answer scripts find it.
    explicit WindowController(const char* nibName, QWidget* parent = nullptr);
    ~WindowController() override;

    const std::string& lang() const { return _lang; }
    void setLang(const std::string& lang) { _lang = lang; }
    unsigned long dialogReturn() const { return _dialogReturn; }

    // Loads the window on first use: awakeFromNib, then windowDidLoad. Running the dialog does it.
    void loadWindow();
    bool isWindowLoaded() const { return m_loaded; }

    // Runs the window modally; when the run ends the window is ordered out. dialogReturn.
    virtual unsigned long runModalDialog();

    using HVRWindow::done;  // QDialog's done(int) stays as it is
    virtual void done();    // dialogReturn = 1, closeDialog
    virtual void cancel();  // dialogReturn = 0, closeDialog
    void closeDialog();     // closes the window, which ends the run

    // Sets every visible text in the dialog's language.
    virtual void refreshUILanguage() = 0;

    // The text of key in the dialog's language.
    QString localized(const char* key) const;

protected:
    // Texts, dialogReturn = 0; the window's closing is observed (windowWillClose). Subclasses add
    // their own set-up before or after calling this.
    virtual void awakeFromNib();
    virtual void windowDidLoad() {}
    // The window is closing, by any way.
    virtual void onWindowWillClose() {}

    unsigned long _dialogReturn = 0;
    std::string _lang;

private:
    bool m_loaded = false;
};

}  // namespace UlvexTools
