/*
 * Starts two bank-specific applications and then brings up the sign-in page if it is needed.
 * executeApp builds the names from the bank code, hands each to openApp and then asks
 * shouldOpenUrl about the page. The probe is asked a second time after the browser start and a
 * pause, because the page may have come up meanwhile and would otherwise be opened twice.
 */
#include "AppLaunch.h"

#include <cstdio>

#include "DevSockTrace.h"
#include "platform/Paths.h"
#include "platform/Settings.h"

namespace monitor {

std::string SignInAddress() { return "https://" + ulvex::settings::get("MONITOR_SIGNIN_HOST") + "/zoltane6/signIn.do"; }

bool shouldOpenUrl(ulvex::launch::IBrowserProbe& probe) {
    return probe.SignInPageShown(SignInAddress(), ulvex::settings::get("MONITOR_SIGNIN_TITLE")) ==
           ulvex::launch::ProbeResult::PageNotShown;
}

namespace {
void openApp(ulvex::launch::ILauncher& launcher, const std::string& name) {
    const bool ok = launcher.OpenApplication(ulvex::paths::applicationsDir() + "/" + name + ".app");
    const char* text = ok ? "open 'UsbKeyTools' success!" : "open 'UsbKeyTools' failure!";
    QBX_TRACE(g_DevSockTrace, 5, "%s %s\n", text, name.c_str());
    std::fprintf(stderr, "%s\n", text);
}
}  // namespace

void executeApp(ulvex::launch::ILauncher& launcher, ulvex::launch::IBrowserProbe& probe,
                const std::function<void(int)>& sleepMs) {
    QBX_TRACE(QBX::qbxTraceGeneral, 5, "<<<<executeApp begin>>>>>>\n");
    const std::string bank = ulvex::paths::bankCode();
    // With bank code ABC the bundles are HVR_ABC_UsbKeyTools.app and ABC_Halvinor_Sign.app in the
    // applications directory.
    openApp(launcher, "HVR_" + bank + "_UsbKeyTools");
    openApp(launcher, bank + "_Halvinor_Sign");
    if (!shouldOpenUrl(probe)) return;
    launcher.StartBrowser();
    sleepMs(static_cast<int>(ulvex::settings::getInt("MONITOR_REPROBE_MS")));
    if (shouldOpenUrl(probe)) launcher.OpenAddress(SignInAddress());
}

}  // namespace monitor
