// HVR_VARNO_UsbKeyTools: the key tools app. The monitor starts it whenever a key arrives; only the
// first instance runs, a later one exits with status 2 while it does.
#include <signal.h>

#include <QApplication>
#include <QTimer>

#include "AppDelegate.h"
#include "platform/ui/Application.h"

int main(int, char**) {
    // The program's own arguments are never handed to the application loop (its Qt application is
    // made with the program name only), so extra arguments change nothing.
    UlvexTools::InstanceLock lock(UlvexTools::toolAppLockPath());
    ::signal(SIGPIPE, SIG_IGN);
    if (lock.acquire() == UlvexTools::InstanceLock::Outcome::Running) return 2;

    QApplication* app = ulvex::ui::ensureApplication();
    if (!app) return 1;
    app->setQuitOnLastWindowClosed(UlvexTools::AppDelegate::applicationShouldTerminateAfterLastWindowClosed());
    UlvexTools::AppDelegate delegate(lock, ulvex::admin::SystemAdminRunner(), ulvex::launch::SystemLauncher(),
                                     [] { QTimer::singleShot(0, qApp, [] { QCoreApplication::quit(); }); });
    QObject::connect(app, &QCoreApplication::aboutToQuit, [&delegate] { delegate.applicationWillTerminate(); });
    delegate.applicationDidFinishLaunching();
    const int result = app->exec();
    lock.release();
    return result;
}
