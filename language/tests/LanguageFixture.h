// A private install root with the localisation framework installed into it by the build's own
// install rules (cmake --install, component J6Language), so that tests read the real folders.
#pragma once
#include <map>
#include <string>

#include "TestRoot.h"

namespace j6test {

class LanguageRoot : public ulvex::test::TestRoot {
public:
    LanguageRoot();
    std::string resourcesDir() const;
    std::string userPrefs() const;   // ~/Library/Preferences/com.halvinor.508J6_VARNO.plist
    std::string localPrefs() const;  // /Library/Preferences/com.halvinor.508J6_VARNO.plist
    // Replaces the installed language folders by the given ones: folder name -> table.
    void writeFolders(const std::map<std::string, std::map<std::string, std::string>>& folders) const;
};

// Runs a program with arguments (no shell), its standard output dropped when quiet; its exit
// status, or -1.
int runProgram(const std::string& program, const std::initializer_list<std::string>& args, bool quiet = false);

}  // namespace j6test
