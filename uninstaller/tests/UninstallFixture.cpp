/*
 * Sets up a known machine state for the tests and reads it back in forms that compare directly:
 * paths as a set, Dock tiles as a list, a script's end as a number. A listing taken before
 * installation can thus be checked against one taken after removal. FakePkexec changes PATH for
 * the whole process, so its effect reaches everything started during its lifetime.
 */
#include "UninstallFixture.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "TestRoot.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"

namespace fs = std::filesystem;

namespace uninstaller {
namespace test {

std::set<std::string> listing(const std::string& root) {
    std::set<std::string> paths;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string rel = fs::relative(it->path(), root).string();
        // For "home/a/b" this is "home"; with no slash, find gives npos and the whole name is
        // kept.
        const std::string top = rel.substr(0, rel.find('/'));
        if (top == "home" || top == "tmp" || top == "run") {
            // Stops the descent before the iterator advances; continue then leaves out the
            // folder's own name too.
            it.disable_recursion_pending();
            continue;
        }
        paths.insert(rel);
    }
    return paths;
}

void machineFolders(const std::string& root) {
    ulvex::test::removeTree(root + "/Library/Application Support/Halvinor");
    for (const char* dir : {"/Library/Internet Plug-Ins", "/etc/chromium/native-messaging-hosts"})
        ulvex::test::makeDirs(root + dir);
}

std::string scriptUnder(const std::string& root) {
    return root + "/Library/Application Support/Halvinor/VARNO_DAvi_Halvinor/Uninstall_VARNO.sh";
}

int runScript(const std::string& path) {
    std::vector<char*> argv{const_cast<char*>("sh"), const_cast<char*>(path.c_str()), nullptr};
    // With no environment at all, the script cannot lean on the caller's PATH or HOME.
    char* envp[] = {nullptr};
    pid_t pid = -1;
    if (::posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv.data(), envp) != 0) return -1;
    int status = 0;
    // A script killed by a signal gives -1, which no exit status (0 to 255) can equal.
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

ulvex::plist::Value appTile(const std::string& url) {
    return ulvex::plist::Dict{
        {"tile-type", "file-tile"},
        {"tile-data", ulvex::plist::Dict{{"file-data", ulvex::plist::Dict{{"_CFURLString", url}, {"_CFURLStringType", 15}}}}}};
}

ulvex::plist::Value spacerTile() {
    return ulvex::plist::Dict{{"tile-type", "spacer-tile"}, {"tile-data", ulvex::plist::Dict{}}};
}

ulvex::plist::Value tileWithoutUrl() {
    return ulvex::plist::Dict{{"tile-type", "file-tile"},
                              {"tile-data", ulvex::plist::Dict{{"file-label", "Notes"}}}};
}

std::vector<std::string> dockUrls() {
    std::vector<std::string> urls;
    const auto dock = ulvex::defaults::readDomain("com.apple.dock");
    if (!dock || !dock->count("persistent-apps")) return urls;
    for (const auto& tile : *dock->at("persistent-apps").asArray()) {
        // Pushed even when still empty, so the list keeps one entry per tile and tests can check
        // order as well as content.
        std::string url;
        const auto* d = tile.asDict();
        if (d && d->count("tile-data")) {
            const auto* data = d->at("tile-data").asDict();
            // Relies on "file-data" holding a "_CFURLString", as appTile builds it; spacerTile and
            // tileWithoutUrl have no "file-data" and give "".
            if (data && data->count("file-data")) url = *data->at("file-data").asDict()->at("_CFURLString").asString();
        }
        urls.push_back(url);
    }
    return urls;
}

FakePkexec::FakePkexec() {
    // mkdtemp writes the final name over the X's, so this has to be a writable array.
    char tmpl[] = "/tmp/upk.XXXXXX";
    if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    m_dir = tmpl;
    // Records its arguments, then runs them as they are with nothing of the caller's environment.
    ulvex::test::writeFile(m_dir + "/pkexec", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + m_dir +
                                                  "/args\"\nexec env -i \"$@\"\n");
    ::chmod((m_dir + "/pkexec").c_str(), 0755);
    // Copied into a string before setenv, which may invalidate the pointer that getenv returned.
    m_oldPath = std::getenv("PATH");
    ::setenv("PATH", (m_dir + ":" + m_oldPath).c_str(), 1);
}

FakePkexec::~FakePkexec() {
    ::setenv("PATH", m_oldPath.c_str(), 1);
    ulvex::test::removeTree(m_dir);
}

std::string FakePkexec::lastArguments() const { return ulvex::test::readFile(m_dir + "/args"); }

}  // namespace test
}  // namespace uninstaller
