/*
 * Runs programs for the language tests and sets up an install root with the framework in it. The
 * path methods name the places where a test can plant or inspect files, and writeFolders swaps the
 * installed language folders for a test's own.
 */
#include "LanguageFixture.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "platform/PropertyList.h"

extern char** environ;

namespace j6test {

int runProgram(const std::string& program, const std::initializer_list<std::string>& args, bool quiet) {
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers refer to the strings in all, so that vector must be complete before this loop
    // and outlive the spawn.
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (quiet) posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int rc = ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    // Death by a signal gives -1, the same as a failed spawn or wait; otherwise the caller gets
    // the exit code.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

LanguageRoot::LanguageRoot() {
    ulvex::test::installBuild(path(), "J6Language");
}

std::string LanguageRoot::resourcesDir() const {
    return at("/Library/Frameworks/J6Language_VARNO.framework/Resources");
}

std::string LanguageRoot::userPrefs() const {
    return path() + "/home/Library/Preferences/com.halvinor.508J6_VARNO.plist";
}

std::string LanguageRoot::localPrefs() const {
    return at("/Library/Preferences/com.halvinor.508J6_VARNO.plist");
}

void LanguageRoot::writeFolders(const std::map<std::string, std::map<std::string, std::string>>& folders) const {
    // The installed folders go first, so that only those passed in remain; an empty map leaves
    // none.
    ulvex::test::removeTree(resourcesDir());
    for (const auto& [name, table] : folders) {
        ulvex::test::makeDirs(resourcesDir() + "/" + name);
        ulvex::plist::Dict d;
        for (const auto& [k, v] : table) d[k] = v;
        if (!ulvex::plist::writeDict(resourcesDir() + "/" + name + "/Localizable.strings", d))
            throw std::runtime_error("cannot write language folder " + name);
    }
}

}  // namespace j6test
