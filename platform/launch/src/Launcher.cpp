#include "platform/Launcher.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <csignal>
#include <mutex>
#include <thread>

#include "platform/Settings.h"

extern char** environ;

namespace ulvex {
namespace launch {

namespace {

// Reaps started programs so that none stays a zombie; a program that runs on is not waited for.
void reapLater(pid_t pid) {
    std::thread([pid] {
        int status = 0;
        ::waitpid(pid, &status, 0);
    }).detach();
}

bool spawn(const std::vector<std::string>& args, bool searchPath) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
    const int rv = searchPath ? posix_spawnp(&pid, argv[0], nullptr, &attr, argv.data(), environ)
                              : posix_spawn(&pid, argv[0], nullptr, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    if (rv != 0) return false;
    reapLater(pid);
    return true;
}

bool isExecutableFile(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111);
}

class SpawnLauncher : public ILauncher {
public:
    bool OpenApplication(const std::string& appPath) override {
        if (isExecutableFile(appPath)) return spawn({appPath}, false);
        std::string base = appPath.substr(appPath.find_last_of('/') + 1);
        if (base.size() > 4 && base.compare(base.size() - 4, 4, ".app") == 0) base.resize(base.size() - 4);
        const std::string inner = appPath + "/Contents/MacOS/" + base;
        return isExecutableFile(inner) && spawn({inner}, false);
    }
    bool StartBrowser() override { return spawn({settings::get("LAUNCH_BROWSER")}, true); }
    bool OpenAddress(const std::string& address) override { return spawn({"xdg-open", address}, true); }
};

class NoBrowserProbe : public IBrowserProbe {
public:
    ProbeResult SignInPageShown(const std::string&, const std::string&) override { return ProbeResult::CouldNotRun; }
};

}  // namespace

ILauncher& SystemLauncher() {
    static SpawnLauncher launcher;
    return launcher;
}

IBrowserProbe& SystemBrowserProbe() {
    static NoBrowserProbe probe;
    return probe;
}

bool RecordingLauncher::OpenApplication(const std::string& appPath) {
    calls.push_back("app " + appPath);
    return result;
}

bool RecordingLauncher::StartBrowser() {
    calls.push_back("browser");
    return result;
}

bool RecordingLauncher::OpenAddress(const std::string& address) {
    calls.push_back("open " + address);
    return result;
}

ProbeResult ScriptedBrowserProbe::SignInPageShown(const std::string&, const std::string&) {
    ++calls;
    if (m_answers.empty()) return ProbeResult::CouldNotRun;
    const ProbeResult r = m_answers.front();
    if (m_answers.size() > 1) m_answers.pop_front();
    return r;
}

}  // namespace launch
}  // namespace ulvex
