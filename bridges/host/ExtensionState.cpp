/*
 * Decides by file access alone whether the extension counts as enabled: first its manifest inside
 * the bundle, then a native-host manifest in the browser's folders; the step that fails supplies
 * the error text.
 */
#include "ExtensionState.h"

#include <unistd.h>

#include "platform/Paths.h"

namespace hostapp {

ExtensionState QueryExtensionState(const std::string& bundleFolder) {
    const std::string extension = bundleFolder + "/Contents/PlugIns/HVRVARNOAppExtension.appex/Contents/Resources/manifest.json";
    if (::access(extension.c_str(), R_OK) != 0) return {false, "the extension is not in the app's bundle"};
    const std::string manifest = std::string(kNativeHostName) + ".json";
    for (const std::string& folder : {ulvex::paths::resolve("/etc/chromium/native-messaging-hosts"),
                                      ulvex::paths::resolve("~/.config/chromium/NativeMessagingHosts")}) {
        // One readable manifest is enough; the system folder is tried first.
        if (::access((folder + "/" + manifest).c_str(), R_OK) == 0) return {true, ""};
    }
    return {false, "the browser has no native-host manifest for the extension"};
}

}  // namespace hostapp
