// The uninstaller's one window (an information text, Uninstall and Cancel) and what its buttons do.
// Uninstall sets the browser preference back, deletes the user's copy of the suite's preferences
// file, runs the installed uninstall script with administrator rights, shows the result, takes the
// tools app's tiles out of the Dock, unlinks the shared-memory name and closes the window.
#pragma once
#include <QLabel>
#include <QPushButton>
#include <functional>
#include <string>

#include "platform/AdminRunner.h"
#include "platform/ui/Window.h"

namespace uninstaller {

// The script's error number when the person dismissed the administrator prompt.
constexpr int kPromptDismissed = -128;
// The script's error number when no authorisation could be had or the prompt did not start.
constexpr int kNotAuthorised = -1;

// The outcome of the administrator run as an error number: 0 success, kPromptDismissed, kNotAuthorised,
// or the script's own non-zero exit status.
int scriptErrorNumber(const ulvex::admin::AdminResult& result);

// The window, which stays open while the script runs: the steps after it still need the window.
class UninstallWindow : public ulvex::ui::Window {
public:
    bool busy = false;

protected:
    void closeEvent(QCloseEvent* event) override;
};

class AppDelegate {
public:
    explicit AppDelegate(ulvex::admin::IAdminRunner& runner = ulvex::admin::SystemAdminRunner());
    ~AppDelegate();
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    // Captions and the information text.
    void awakeFromNib();
    // Shows the window until it closes (the application then quits).
    void run();

    void uninstall();
    void cancel();

    // Runs "sh path" with administrator rights; done gets 0 or the error number (scriptErrorNumber).
    void adminExecuteShellScript(const std::string& path, std::function<void(int errorNumber)> done);
    // Mode 1 takes the app's tiles out of the Dock; other modes do nothing. True when the Dock changed.
    bool DockIconAddOrRemove(int mode, const std::string& appPath);
    // The result alert, run modally (hasCancel is not used: the alert has one button).
    void showAlert(const std::string& info, bool hasCancel);

    UninstallWindow* window() const { return window_; }

    // The installed uninstall script and the tools app as the Dock names it.
    static std::string uninstallScriptPath();
    static const char* const kToolsAppPath;

private:
    void finishUninstall(int errorNumber);

    ulvex::admin::IAdminRunner& runner_;
    UninstallWindow* window_;
    QLabel* info_;
    QPushButton* uninstall_;
    QPushButton* cancel_;
};

}  // namespace uninstaller
