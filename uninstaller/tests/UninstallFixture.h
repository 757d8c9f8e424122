// What the uninstaller's tests share: the build installed into a private root, the root's listing,
// the Dock's list, the preference files, and a stand-in pkexec that records its arguments and runs
// the program as the test user with a cleared environment, as the administrator prompt does.
#pragma once
#include <set>
#include <string>
#include <vector>

#include "platform/PropertyList.h"

namespace uninstaller {
namespace test {

// Every path under root (relative, links not followed), but the run-time folders home/, tmp/ and
// run/, which hold what programs make while they run.
std::set<std::string> listing(const std::string& root);

// Makes root look like a machine before the suite came: the system's folders that the suite installs
// into are there (they stay when the suite goes), the suite's own install folder is not.
void machineFolders(const std::string& root);

// The installed uninstall script under root.
std::string scriptUnder(const std::string& root);

// Runs "sh path" with an empty environment; its exit status (-1 when it did not exit).
int runScript(const std::string& path);

// A Dock tile for an app's URL text; a spacer; a tile without a URL text.
ulvex::plist::Value appTile(const std::string& url);
ulvex::plist::Value spacerTile();
ulvex::plist::Value tileWithoutUrl();
// The "persistent-apps" of the user's Dock domain, as URL texts ("" for a tile without one).
std::vector<std::string> dockUrls();

// A folder outside the root with a stand-in pkexec first on PATH while the object lives.
class FakePkexec {
public:
    FakePkexec();
    ~FakePkexec();
    // The arguments of the last run, one a line.
    std::string lastArguments() const;

private:
    std::string m_dir, m_oldPath;
};

}  // namespace test
}  // namespace uninstaller
