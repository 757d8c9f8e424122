// VARNO_Halvinor_Sign: the containing app of the browser extension. It loads the signing library,
// observes the extension's request notification and answers each request on its main thread, where
// the PIN and confirmation dialogs run. One instance per user: a second one exits at once.
#include <unistd.h>

#include <QApplication>
#include <climits>
#include <memory>
#include <string>

#include "ExtensionState.h"
#include "HostExports.h"
#include "HostLog.h"
#include "HostOperations.h"
#include "bridges/RequestHandler.h"
#include "platform/FileLock.h"
#include "platform/Paths.h"
#include "platform/ui/Application.h"
#include "platform/ui/DistributedNotificationCenter.h"

namespace {

using namespace hostapp;

// The folder of the app's bundle: three levels above Contents/MacOS/<program>.
std::string bundleFolder() {
    char self[PATH_MAX] = {};
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    std::string path = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string();
    for (int i = 0; i < 3 && !path.empty(); ++i) path = path.substr(0, path.rfind('/'));
    return path;
}

class AppDelegate {
public:
    void applicationDidFinishLaunching() {
        g_flag = LoadFunc();
        const ExtensionState state = QueryExtensionState(bundleFolder());
        m_handler = std::make_unique<bridge::RequestHandler>(
            bridge::signAppEndpoint(), signOperations(g_exports), [](const std::string& line) { WriteLog("%s", line.c_str()); },
            bridge::RequestHandler::distributedSend(bridge::signAppEndpoint()));
        auto& center = ulvex::ui::DistributedNotificationCenter::defaultCenter();
        m_token = center.addObserver(this, bridge::kRequestNotification, std::nullopt,
                                     [this](const ulvex::ui::DistributedNotification& note) { handleMessageFromContainingApp(note); });
        // The state's answer is logged as it arrives, after the observer is in place. This platform
        // has no preferences pane to show for an extension that is not enabled.
        WriteLog("Extension state %d, error %s", state.enabled ? 1 : 0, state.error.empty() ? "(null)" : state.error.c_str());
    }

    void handleMessageFromContainingApp(const ulvex::ui::DistributedNotification& note) {
        if (g_flag < 0 || !note.object) return;  // library missing: every request is ignored
        m_handler->handle(*note.object);
    }

    ~AppDelegate() {
        if (m_token) ulvex::ui::DistributedNotificationCenter::defaultCenter().removeObserver(m_token);
    }

private:
    std::unique_ptr<bridge::RequestHandler> m_handler;
    ulvex::ui::DistributedNotificationCenter::Token m_token = 0;
};

}  // namespace

int main(int, char**) {
    // The monitor starts the app at every key arrival: only the first instance of this user serves.
    const std::string lockPath =
        ulvex::paths::tmpDir() + "/." + ulvex::paths::bankCode() + "_Halvinor_Sign." + std::to_string(::geteuid()) + ".lock";
    ulvex::FileLock instance(lockPath, ulvex::FileLock::Wait::DontWait);
    if (!instance.held()) return 2;

    QApplication* app = ulvex::ui::ensureApplication();
    if (!app) return 1;
    app->setQuitOnLastWindowClosed(false);
    AppDelegate delegate;
    delegate.applicationDidFinishLaunching();
    return app->exec();
}
