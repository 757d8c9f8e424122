#include "TestRoot.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "platform/Settings.h"

extern char** environ;

namespace ulvex {
namespace test {

void makeDirs(const std::string& path, unsigned mode) {
    std::string cur;
    std::stringstream ss(path);
    std::string part;
    if (!path.empty() && path[0] == '/') cur = "";
    while (std::getline(ss, part, '/')) {
        if (part.empty()) continue;
        cur += "/" + part;
        if (::mkdir(cur.c_str(), mode) != 0 && errno != EEXIST)
            throw std::runtime_error("mkdir " + cur + ": " + std::strerror(errno));
    }
}

void removeTree(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
        if (DIR* d = ::opendir(path.c_str())) {
            while (dirent* e = ::readdir(d)) {
                if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
                removeTree(path + "/" + e->d_name);
            }
            ::closedir(d);
        }
        ::rmdir(path.c_str());
    } else {
        ::unlink(path.c_str());
    }
}

bool eventually(const std::function<bool()>& condition, int timeoutMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

void installBuild(const std::string& prefix, const std::string& component) {
    // The build's own cmake and folder, unless the environment names others.
    const char* cmake = std::getenv("ULVEX_CMAKE_COMMAND");
    const char* build = std::getenv("ULVEX_BUILD_DIR");
    if (!cmake) cmake = ULVEX_TEST_CMAKE_COMMAND;
    if (!build) build = ULVEX_TEST_BUILD_DIR;
    std::vector<const char*> argv{cmake, "--install", build, "--prefix", prefix.c_str()};
    if (!component.empty()) {
        argv.push_back("--component");
        argv.push_back(component.c_str());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, cmake, &fa, nullptr, const_cast<char**>(argv.data()), environ);
    posix_spawn_file_actions_destroy(&fa);
    int status = 0;
    if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("install of " + (component.empty() ? std::string("the build") : component) +
                                 " failed");
}

void writeFile(const std::string& path, const std::string& text) {
    auto slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0) makeDirs(path.substr(0, slash));
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path);
    out << text;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "";
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

namespace {

// System V semaphore keys come from a 16-bit checksum of their name, so the key semaphores of test
// stacks running side by side on one machine can meet, and one stack's monitor then takes another
// stack's key for a key some other monitor routes. Each test process (with all it starts) gets its
// own IPC namespace where it may (as root), as if each ran on a machine of its own. Once per
// process, from the thread that makes the first root, before the test starts any process.
void OwnIpcNamespace() {
    static const bool done = [] {
        ::unshare(CLONE_NEWIPC);
        return true;
    }();
    (void)done;
}

}  // namespace

TestRoot::TestRoot() {
    OwnIpcNamespace();
    // Short on purpose: Unix socket paths under the root must stay below 108 bytes.
    char tmpl[] = "/tmp/ur.XXXXXX";
    if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    m_path = tmpl;
    if (const char* r = std::getenv("ULVEX_ROOT")) { m_hadRoot = true; m_oldRoot = r; }
    if (const char* h = std::getenv("HOME")) { m_hadHome = true; m_oldHome = h; }
    ::setenv("ULVEX_ROOT", m_path.c_str(), 1);
    ::setenv("HOME", (m_path + "/home").c_str(), 1);
    for (const char* dir : {"/tmp", "/home", "/Library/Application Support/Halvinor/VARNO_DAvi_Halvinor",
                            "/Library/Frameworks", "/Applications"})
        makeDirs(m_path + dir);
    ::chmod((m_path + "/tmp").c_str(), 01777);
    settings::reload();
}

TestRoot::~TestRoot() {
    if (m_hadRoot) ::setenv("ULVEX_ROOT", m_oldRoot.c_str(), 1);
    else ::unsetenv("ULVEX_ROOT");
    if (m_hadHome) ::setenv("HOME", m_oldHome.c_str(), 1);
    else ::unsetenv("HOME");
    if (!std::getenv("ULVEX_KEEP_TEST_ROOT")) removeTree(m_path);
    settings::reload();
}

}  // namespace test
}  // namespace ulvex
