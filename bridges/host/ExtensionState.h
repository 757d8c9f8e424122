// The extension's state as this platform can tell it: enabled when the extension's files are in the
// app's bundle and the browser finds its native-host manifest (the system's or the user's folder).
#pragma once
#include <string>

namespace hostapp {

struct ExtensionState {
    bool enabled = false;
    std::string error;  // why not, or empty
};

// The bundle folder is the one holding the running program (…/VARNO_Halvinor_Sign.app).
ExtensionState QueryExtensionState(const std::string& bundleFolder);

// The native-host name under which the browser starts the extension's native side.
inline constexpr char kNativeHostName[] = "com.halvinor.varno_halvinor_sign.hvrvarnoappextension";

}  // namespace hostapp
