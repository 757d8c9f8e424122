// The Dock's list of kept apps ("persistent-apps" of the user domain "com.apple.dock"): taking an
// app's tiles out of it, and the Dock's restart that makes it read the list again.
#pragma once
#include <string>

namespace uninstaller {

// Removes every tile whose URL text ("tile-data" -> "file-data" -> "_CFURLString") contains appPath;
// tiles without that text (spacers) and all others stay in their order. When a tile was removed the
// list is written back once and the Dock restarted; otherwise nothing is written. True when written.
bool removeAppTiles(const std::string& appPath);

// Restarts the Dock. This platform has no Dock, so the restart only counts its calls.
void restartDock();
unsigned dockRestarts();

}  // namespace uninstaller
