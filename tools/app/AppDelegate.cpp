/*
 * Runs the life of the tools app: it builds the bridge, the menus and the main window at launch,
 * and gives up the instance lock at the end. Both repair menu entries lead to
 * menuRestartMonitor(), which runs a script through the admin runner and handles the outcome in a
 * callback. On success the app hands over to a new instance of itself, otherwise it shows a
 * message. m_alive links that callback to the delegate's lifetime.
 */
#include "AppDelegate.h"

#include <QLayout>
#include <QMenuBar>
#include <cstdio>

#include "PinpadCall.h"
#include "UlvexToolsController.h"
#include "language/HVRLocalized.h"
#include "platform/Paths.h"

namespace UlvexTools {

namespace {

// The repair's texts are always simplified Chinese.
std::string repairText(const char* key) { return HVRLocalized::localizedStringForKey(std::string(key), std::string("2052")); }

const char kRepairTitle[] = "通信修复";

}  // namespace

std::string toolsAppBundle() {
    return ulvex::paths::applicationsDir() + "/HVR_" + ulvex::paths::bankCode() + "_UsbKeyTools.app";
}

std::string AppDelegate::restartScriptPath() { return toolsAppBundle() + "/Contents/Resources/Restart.sh"; }

// The lock, runner and launcher are kept as references and must outlive this object.
AppDelegate::AppDelegate(InstanceLock& lock, ulvex::admin::IAdminRunner& runner, ulvex::launch::ILauncher& launcher,
                         std::function<void()> quit)
    : m_lock(lock), m_runner(runner), m_launcher(launcher), m_quit(std::move(quit)) {}

AppDelegate::~AppDelegate() {
    *m_alive = false;
    // The flag is already false here, so a repair result that arrives from now on is ignored.
    m_ulvexToolsController.reset();
    m_bridge.reset();
}

void AppDelegate::applicationDidFinishLaunching() {
    m_bridge = std::make_unique<ToolsBridge>();
    // A bridge that does not start is only logged, and the window still opens.
    if (!m_bridge->start()) std::fprintf(stderr, "the bridge's notification centre is not usable\n");

    m_mainMenu.menu = std::make_unique<QMenu>(QStringLiteral("Main Menu"));
    QMenu* application = m_mainMenu.menu->addMenu(QStringLiteral("App Item"));
    application->setObjectName(QStringLiteral("application"));
    application->addAction(QStringLiteral("about"));
    application->addSeparator();
    m_mainMenu.restartMonitor = application->addAction(QString::fromUtf8(kRepairTitle));
    QObject::connect(m_mainMenu.restartMonitor, &QAction::triggered, [this] { menuRestartMonitor(); });

    m_ulvexToolsController = std::make_unique<UlvexToolsController>(m_runner);
    // The window's own menu bar sends the repair: this platform has no application menu.
    if (QLayout* layout = m_ulvexToolsController->layout()) {
        // The controller is the parent and deletes the bar, so no member keeps it.
        auto* bar = new QMenuBar(m_ulvexToolsController.get());
        bar->setObjectName(QStringLiteral("menuBar"));
        QMenu* app = bar->addMenu(QStringLiteral("application"));
        QAction* repair = app->addAction(QString::fromUtf8(kRepairTitle));
        repair->setObjectName(QStringLiteral("menuRestartMonitor"));
        QObject::connect(repair, &QAction::triggered, [this] { menuRestartMonitor(); });
        layout->setMenuBar(bar);
    }
    m_ulvexToolsController->show();
}

void AppDelegate::applicationWillTerminate() {
    m_lock.release();
    releaseSigningObject();
}

void AppDelegate::menuRestartMonitor() {
    const std::string path = restartScriptPath();
    // The callback holds only a weak reference, as the script may finish after the delegate is
    // gone.
    std::weak_ptr<bool> alive = m_alive;
    // The administrator's environment is cleared: the script is told the install root and bank.
    m_runner.Run("/bin/sh", {path, ulvex::paths::root(), ulvex::paths::bankCode()},
                 [this, alive](const ulvex::admin::AdminResult& r) {
                     const auto living = alive.lock();
                     // Must come before any use of this: the lock is empty once the flag is freed,
                     // and the flag is false once destruction has begun.
                     if (!living || !*living) return;
                     // Only a normal exit with status 0 counts; an exit with status 1 or any other
                     // kind of result falls through to the failure message.
                     if (r.kind == ulvex::admin::AdminResult::Exited && r.status == 0) {
                         // The new instance must find the lock free.
                         m_lock.release();
                         if (!m_launcher.OpenApplication(toolsAppBundle()))
                             std::fprintf(stderr, "the tools app could not be started again\n");
                         // Quits even when the new instance could not be opened, because the lock
                         // has already been given up.
                         m_quit();
                         return;
                     }
                     // The key must be spelled as in the string table, so keep it as it is.
                     const std::string title = repairText("STR_ID_REPAIE_COMM");
                     PinpadMessage(title.c_str(), (title + " " + repairText("STR_ID_FAIL")).c_str(), false);
                 });
}

}  // namespace UlvexTools
