// What the receiving monitor starts after a key arrived: the tools app, the browser host app, the sign-in page.
#pragma once
#include <functional>
#include <string>

#include "platform/Launcher.h"

namespace monitor {

// "https://<MONITOR_SIGNIN_HOST>/zoltane6/signIn.do".
std::string SignInAddress();

// True when the probe ran and did not find the sign-in page; false when it is shown or the probe
// could not run.
bool shouldOpenUrl(ulvex::launch::IBrowserProbe& probe);

// Starts both apps (each failure is logged and the rest goes on), then, when shouldOpenUrl, the
// browser, waits (the setting MONITOR_REPROBE_MS, through sleepMs) and opens the page only if it
// is still not shown.
void executeApp(ulvex::launch::ILauncher& launcher, ulvex::launch::IBrowserProbe& probe,
                const std::function<void(int)>& sleepMs);

}  // namespace monitor
