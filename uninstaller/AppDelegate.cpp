/*
 * Drives an uninstall from one modal window: the click edits the user's preferences, hands the
 * script to an administrator runner and resumes in finishUninstall when the runner calls back. The
 * outcome travels as one integer, which decides the alert, if any. The window's busy flag spans
 * that whole chain, so the window outlives the steps that use it. awakeFromNib belongs before run,
 * because the constructor leaves the captions empty.
 */
#include "AppDelegate.h"

#include <sys/mman.h>

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <cstdio>

#include "DockTiles.h"
#include "UninstallTexts.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"
#include "platform/ui/Alert.h"
#include "platform/ui/Application.h"

namespace uninstaller {

namespace {

QString text(const char* key) { return QString::fromStdString(localizedString(key)); }

// The browser preference that the suite's plug-in needed changed.
const char kBrowserDomain[] = "com.apple.Safari";
const char kBrowserKey[] = "WebKitDisablePluginProcessMessageTimeout";
// The suite's shared preferences file, whose user-domain copy goes with the suite.
const char kSuitePreferences[] = "com.halvinor.508J6_VARNO";
const char kSharedMemoryName[] = "/tmp/AppInfo_PVJ";

}  // namespace

const char* const AppDelegate::kToolsAppPath = "/Applications/HVR_VARNO_UsbKeyTools.app";

std::string AppDelegate::uninstallScriptPath() { return ulvex::paths::installDir() + "/Uninstall_VARNO.sh"; }

int scriptErrorNumber(const ulvex::admin::AdminResult& result) {
    using ulvex::admin::AdminResult;
    // Exited alone passes its status on: {Exited, 1} gives 1, but {NotAuthorised, 127} gives -1,
    // so a prompt's own code is not taken for the script's. A kind without a case here also ends
    // as kNotAuthorised.
    switch (result.kind) {
    case AdminResult::Exited: return result.status;
    case AdminResult::Dismissed: return kPromptDismissed;
    case AdminResult::NotAuthorised:
    case AdminResult::NotStarted: break;
    }
    return kNotAuthorised;
}

void UninstallWindow::closeEvent(QCloseEvent* event) {
    // An ignored close event leaves a Qt widget open. This also holds back cancel(), which goes
    // through close().
    if (busy) {
        event->ignore();
        return;
    }
    Window::closeEvent(event);
}

AppDelegate::AppDelegate(ulvex::admin::IAdminRunner& runner) : runner_(runner) {
    // Qt needs its application object before the first widget is built, so this stays ahead of the
    // window.
    ulvex::ui::ensureApplication();
    window_ = new UninstallWindow;
    window_->setObjectName("MainWindow");
    info_ = new QLabel(window_);
    info_->setObjectName("info_");
    info_->setWordWrap(true);
    info_->setMinimumWidth(360);
    uninstall_ = new QPushButton(window_);
    uninstall_->setObjectName("uninstall_");
    uninstall_->setDefault(true);
    cancel_ = new QPushButton(window_);
    cancel_->setObjectName("cancel_");
    // With window_ as the context object, Qt drops both connections when the window goes, so the
    // captured this is not used after that.
    QObject::connect(uninstall_, &QPushButton::clicked, window_, [this] { uninstall(); });
    QObject::connect(cancel_, &QPushButton::clicked, window_, [this] { cancel(); });

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cancel_);
    buttons->addWidget(uninstall_);
    auto* layout = new QVBoxLayout(window_);
    layout->addWidget(info_);
    layout->addLayout(buttons);
}

// The label and buttons are children of the window and are deleted with it.
AppDelegate::~AppDelegate() { delete window_; }

void AppDelegate::awakeFromNib() {
    uninstall_->setText(text("Uninstall_btn_uninstall"));
    cancel_->setText(text("Uninstall_btn_cancell"));
    window_->setWindowTitle(text("Uninstall_btn_tool"));
    std::printf("App has been installed!\n");
    std::fflush(stdout);
    info_->setText(text("Uninstall_MainWindow_Info"));
}

void AppDelegate::run() {
    window_->centerOnScreen();
    window_->runModal();
}

void AppDelegate::cancel() { window_->close(); }

void AppDelegate::uninstall() {
    // One run per launch: the buttons stay off while the script runs, and the window closes after.
    uninstall_->setEnabled(false);
    cancel_->setEnabled(false);
    // Set before the script starts: if the runner answered before its Run returned, setting the
    // flag afterwards would leave a window that refuses to close.
    window_->busy = true;
    // Results of the two preference steps are not checked: the script runs in any case.
    ulvex::defaults::updateDomain(kBrowserDomain, ulvex::defaults::Domain::User,
                                  [](ulvex::plist::Dict& d) { d[kBrowserKey] = false; });
    ulvex::defaults::removeDomain(kSuitePreferences, ulvex::defaults::Domain::User);
    // The callback holds a bare this, so the delegate has to live until the runner has answered.
    adminExecuteShellScript(uninstallScriptPath(), [this](int errorNumber) { finishUninstall(errorNumber); });
}

void AppDelegate::finishUninstall(int errorNumber) {
    // A dismissed prompt is the person's own choice: no alert.
    if (errorNumber == 0) showAlert(localizedString("Uninstall_Success"), false);
    else if (errorNumber != kPromptDismissed) showAlert(localizedString("Uninstall_Failed"), false);
    // Runs for each outcome, a dismissed prompt or failed script included.
    DockIconAddOrRemove(1, kToolsAppPath);
    ::shm_unlink(kSharedMemoryName);  // no other program creates it: the result says nothing
    // Cleared ahead of close(), since closeEvent would otherwise ignore the request and run()
    // would not end.
    window_->busy = false;
    window_->close();
}

void AppDelegate::adminExecuteShellScript(const std::string& path, std::function<void(int)> done) {
    // The script's path is one argument of sh, never part of a command text.
    runner_.Run("/bin/sh", {path}, [done](const ulvex::admin::AdminResult& result) {
        const int errorNumber = scriptErrorNumber(result);
        std::printf(errorNumber == 0 ? "success!\n" : "fail\n");
        std::fflush(stdout);
        done(errorNumber);
    });
}

bool AppDelegate::DockIconAddOrRemove(int mode, const std::string& appPath) {
    // The false here reads the same to a caller as a Dock that held no matching tile.
    if (mode != 1) return false;
    return removeAppTiles(appPath);
}

void AppDelegate::showAlert(const std::string& info, bool /*hasCancel*/) {
    ulvex::ui::Alert alert(window_);
    alert.setMessageText(text("Uninstall_btn_tool"));
    alert.setInformativeText(QString::fromStdString(info));
    alert.setAlertStyle(ulvex::ui::Alert::Warning);
    alert.addButton(text("Uninstall_btn_ok"));
    alert.runModal();
}

}  // namespace uninstaller
