// The tools app's application delegate: at launch the bridge and the main window, quitting when
// the last window closes, the lock let go at termination, and the communication repair.
#pragma once
#include <QMenu>
#include <functional>
#include <memory>

#include "InstanceLock.h"
#include "ToolsBridge.h"
#include "platform/AdminRunner.h"
#include "platform/Launcher.h"

namespace UlvexTools {

class UlvexToolsController;

// The "Main Menu" the delegate builds at launch: "App Item" with the submenu "application"
// ("about", a separator, "通信修复" sending menuRestartMonitor:). It is kept, never installed.
struct MainMenu {
    std::unique_ptr<QMenu> menu;
    QAction* restartMonitor = nullptr;
};

class AppDelegate {
public:
    // lock is the one main took; runner runs the repair script with administrator rights and
    // launcher starts the new instance after it; quit ends the application loop.
    AppDelegate(InstanceLock& lock, ulvex::admin::IAdminRunner& runner, ulvex::launch::ILauncher& launcher,
                std::function<void()> quit);
    ~AppDelegate();
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    // Observes the bridge's requests, then creates and shows the main window.
    void applicationDidFinishLaunching();
    // Always true: closing the main window quits the app.
    static bool applicationShouldTerminateAfterLastWindowClosed() { return true; }
    // Removes the lock file and lets the lock go; the signing object ends with the run.
    void applicationWillTerminate();

    // The communication repair: the bundle's "Restart" script as root; when it succeeded the lock is
    // let go, a new instance started and this one quits, else a message tells of the failure.
    void menuRestartMonitor();

    // The bundle's repair script "Restart" of type "sh".
    static std::string restartScriptPath();

    UlvexToolsController* ulvexToolsController() const { return m_ulvexToolsController.get(); }
    const MainMenu& mainMenu() const { return m_mainMenu; }

private:
    InstanceLock& m_lock;
    ulvex::admin::IAdminRunner& m_runner;
    ulvex::launch::ILauncher& m_launcher;
    std::function<void()> m_quit;
    std::unique_ptr<ToolsBridge> m_bridge;
    std::unique_ptr<UlvexToolsController> m_ulvexToolsController;
    MainMenu m_mainMenu;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// The installed app's bundle folder, HVR_<bank code>_UsbKeyTools.app under the Applications folder.
std::string toolsAppBundle();

}  // namespace UlvexTools
