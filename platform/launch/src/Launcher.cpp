/*
 * Starts programs as separate processes and reads the version a browser reports. SystemLauncher()
 * hands out a launcher whose three methods all end in spawn(), which starts the child in its own
 * session and leaves its exit to a background thread, so callers learn whether the start worked
 * and not how the program fared. InstalledBrowserVersion() takes the other path: outputOf() runs
 * the browser with a pipe and a time limit, and ParseBrowserVersion() splits the text it gets. The
 * recording and scripted fakes start nothing and answer from their own fields.
 */
#include "platform/Launcher.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <csignal>
#include <sstream>
#include <mutex>
#include <thread>

#include "platform/Settings.h"

extern char** environ;

namespace ulvex {
namespace launch {

namespace {

// Reaps started programs so that none stays a zombie; a program that runs on is not waited for.
void reapLater(pid_t pid) {
    // waitpid blocks for as long as the program runs, so it gets a detached thread of its own; pid
    // is captured by value because this function returns at once.
    std::thread([pid] {
        int status = 0;
        ::waitpid(pid, &status, 0);
    }).detach();
}

// Starts args[0] with args as its argument vector; searchPath chooses between a lookup on PATH and
// the exact path given. True means only that the start succeeded.
bool spawn(const std::vector<std::string>& args, bool searchPath) {
    // The pointers refer to the strings inside args, which outlive the spawn call; the closing
    // null marks the end of the vector.
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A child inherits blocked and ignored signals across exec, so the mask is emptied and SIGPIPE
    // set back to its default action. The flags further down are what make both settings take
    // effect.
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

// The regular-file test matters because folders carry execute bits too: without it a bundle folder
// would pass as a program. Links are followed, and one execute bit of owner, group or others is
// enough.
bool isExecutableFile(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111);
}

class SpawnLauncher : public ILauncher {
public:
    bool OpenApplication(const std::string& appPath) override {
        if (isExecutableFile(appPath)) return spawn({appPath}, false);
        // For "/Applications/Plain.app" base becomes "Plain" and inner
        // "/Applications/Plain.app/Contents/MacOS/Plain". Without a slash find_last_of gives npos,
        // and npos + 1 wraps to 0, which keeps the whole string.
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

// The standard output of a program started with args (searched on PATH), read until it ends or
// the time is up; the program is then killed and reaped. nullopt when it could not be started.
std::optional<std::string> outputOf(const std::vector<std::string>& args, int timeoutMs) {
    int fds[2];
    // Both pipe ends close on exec, so the child keeps just the copy that dup2 makes as its
    // standard output. The parent closes its own write end after the spawn, as otherwise the read
    // would never see the end of the output.
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rv = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rv != 0) {
        ::close(fds[0]);
        return std::nullopt;
    }
    std::string out;
    // One deadline covers the whole answer: each round polls only for the time left, so a program
    // that trickles output cannot stretch the limit.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fds[0], POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char buf[512];
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        // The size is checked before the new piece is added, so out holds at most 4096 + 512 =
        // 4608 bytes.
        if (n <= 0 || out.size() > 4096) break;
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    ::kill(pid, SIGKILL);
    // SIGKILL was sent first, so this wait cannot hang on a program that runs on. Until it is
    // reaped the pid stays taken, so the signal cannot reach another process.
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A program that posix_spawnp could not run exits 127 before writing anything.
    if (out.empty() && WIFEXITED(status) && WEXITSTATUS(status) == 127) return std::nullopt;
    return out;
}

}  // namespace

std::optional<BrowserVersion> ParseBrowserVersion(const std::string& answer) {
    std::istringstream words(answer.substr(0, answer.find('\n')));
    BrowserVersion v;
    std::string word;
    while (words >> word) {
        if (std::isdigit(static_cast<unsigned char>(word[0])) && word.find('.') != std::string::npos) {
            v.version = word;
            return v;
        }
        // Words before the version are joined by single spaces; "App 3 4.5" gives the name "App
        // 3", since "3" has no dot.
        v.name += (v.name.empty() ? "" : " ") + word;
    }
    return std::nullopt;
}

std::optional<BrowserVersion> InstalledBrowserVersion() {
    const std::string set = settings::get("BROWSER_VERSION");
    // A setting that holds no version gives nullopt here; the browser program is not asked
    // instead.
    if (!set.empty()) return ParseBrowserVersion(set);
    const auto answer = outputOf({settings::get("LAUNCH_BROWSER"), "--version"}, 2000);
    return answer ? ParseBrowserVersion(*answer) : std::nullopt;
}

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
    // Calls are counted even when the list is empty. With the answers A and B, successive calls
    // give A, B, B, because the last one is not popped.
    ++calls;
    if (m_answers.empty()) return ProbeResult::CouldNotRun;
    const ProbeResult r = m_answers.front();
    if (m_answers.size() > 1) m_answers.pop_front();
    return r;
}

}  // namespace launch
}  // namespace ulvex
