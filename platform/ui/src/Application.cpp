/*
 * Creates the process's single QApplication on first use and tells callers whether they are on its
 * thread. ensureApplication settles the platform first, because Qt reads QT_QPA_PLATFORM while the
 * application is constructed, and afterwards hands the application to the main queue so that
 * waiting tasks get posted.
 */
#include "platform/ui/Application.h"

#include <QApplication>
#include <QThread>
#include <cstdlib>
#include <mutex>

#include "MainQueueInternal.h"
#include "platform/Settings.h"
#include "platform/ui/driver/AnswerScript.h"

namespace ulvex {
namespace ui {

namespace {
// A variable set to the empty string counts as unset.
bool envSet(const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
}

std::recursive_mutex g_appLock;
}  // namespace

bool chooseHeadlessPlatform() {
    if (envSet("DISPLAY") || envSet("WAYLAND_DISPLAY") || envSet("QT_QPA_PLATFORM")) return false;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    return true;
}

QFont uiFont() {
    QFont font(QString::fromStdString(settings::get("UI_FONT_FAMILY")));
    font.setStyleHint(QFont::SansSerif);
    return font;
}

QApplication* ensureApplication() {
    std::lock_guard<std::recursive_mutex> guard(g_appLock);
    // The cast gives null when the existing instance is a plain QCoreApplication.
    if (QCoreApplication* existing = QCoreApplication::instance()) return qobject_cast<QApplication*>(existing);
    chooseHeadlessPlatform();
    // Qt keeps argc and argv for the application's lifetime, which is the process's.
    static int argc = 1;
    static char name[] = "ulvex";
    static char* argv[] = {name, nullptr};
    auto* app = new QApplication(argc, argv);
    app->setQuitOnLastWindowClosed(false);
    QApplication::setFont(uiFont());
    detail::mainQueueReady(app);
    driver::startConfiguredAnswerScript();
    return app;
}

bool isUiThread() {
    QCoreApplication* app = QCoreApplication::instance();
    // False on every thread until an application exists.
    return app && QThread::currentThread() == app->thread();
}

}  // namespace ui
}  // namespace ulvex
