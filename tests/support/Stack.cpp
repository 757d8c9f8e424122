/*
 * Brings up a complete suite for one test and takes it down again. The constructor follows the
 * order of dependence: installed files and tables, then the bus daemon, then the monitor once the
 * bus answers. plug() and unplug() change the bus and then poll the monitor's control socket until
 * its slot list agrees, while m_keys remembers what is still plugged in. stop() goes the other
 * way, keys first and bus last, and serves both the destructor and a monitor that does not get
 * ready.
 */
#include "Stack.h"

#include <dirent.h>
#include <dlfcn.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "MonitorPaths.h"
#include "Spawn.h"
#include "usb/UsbTypes.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/Settings.h"

extern char** environ;

namespace ulvex {
namespace test {

namespace {

// Waits for a child to end by itself; false (and the child killed) after timeoutMs.
bool reap(pid_t pid, int timeoutMs) {
    int status = 0;
    // waitpid with WNOHANG gives 0 while the child runs, so only its own pid counts as ended. The
    // condition is tested at least once, even with timeoutMs 0.
    if (eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; }, timeoutMs)) return true;
    kill(pid, SIGKILL);
    // SIGKILL cannot be ignored, so this blocking wait collects the child and leaves no zombie.
    waitpid(pid, &status, 0);
    return false;
}

// The slots in an enumeration reply: [0][0][length][slot u32 LE]...[90 00].
std::vector<uint32_t> parseSlots(const montest::Bytes& reply) {
    std::vector<uint32_t> out;
    if (reply.size() < 5 || reply[0] != 0 || reply[reply.size() - 2] != 0x90 || reply.back() != 0) return out;
    // The last two bytes are the status word and hold no slot. A reply with one slot has 3 + 4 + 2
    // = 9 bytes: at = 3 passes (7 <= 7), at = 7 does not (11 > 7). A 5-byte reply gives no slots.
    for (size_t at = 3; at + 4 <= reply.size() - 2; at += 4) {
        uint32_t slot;
        std::memcpy(&slot, reply.data() + at, 4);
        out.push_back(slot);
    }
    return out;
}

}  // namespace

Stack::Stack(StackOptions options) {
    if (options.install) {
        if (options.components.empty()) installBuild(m_root.path());
        for (const std::string& component : options.components) installBuild(m_root.path(), component);
        if (!options.launchApps) {
            const std::string bank = paths::bankCode();
            // Only the executables go, the rest of each bundle stays. The result of unlink is
            // ignored, as an install of chosen components need not contain these apps.
            for (const std::string& app : {"HVR_" + bank + "_UsbKeyTools", bank + "_Halvinor_Sign"})
                ::unlink((paths::applicationsDir() + "/" + app + ".app/Contents/MacOS/" + app).c_str());
        }
    }
    if (!options.customIds.empty()) {
        plist::Dict table;
        for (const auto& [id, bank] : options.customIds) table[id] = bank;
        makeDirs(paths::halvinorDir());
        if (!plist::writeDict(monitor::CustomIdTablePath(), table))
            throw std::runtime_error("the custom-identifier table could not be written");
    }
    char program[] = ULVEX_STACK_KEYSIM, start[] = "start", foreground[] = "--foreground";
    char* argv[] = {program, start, foreground, nullptr};
    // No envp is passed, so the daemon inherits this process's environment with the ULVEX_ROOT
    // that m_root has set. The pid must be the daemon's own, because stop() waits for it.
    if ((m_busPid = spawnTied(program, argv)) < 0)
        throw std::runtime_error(std::string("the bus daemon could not be started: ") + program);
    m_bus = std::make_unique<keysim::bus::BusClient>();
    // A successful spawn proves only that the exec worked, not that the daemon already listens.
    if (!eventually([&] { return m_bus->ping(); })) {
        // The destructor does not run when a constructor throws, so the child has to be collected
        // here.
        reap(m_busPid, 0);
        throw std::runtime_error("the bus daemon did not answer");
    }
    if (options.startMonitor) {
        m_monitor = startMonitor(options.monitorEnv);
        if (!m_monitor->waitReady(controlSocket(), 20000)) {
            // With m_monitor empty, stop() passes over the monitor and still ends the apps and the
            // bus. Its own report is dropped so that the caller gets the cause thrown below.
            m_monitor.reset();
            try {
                stop();
            } catch (const std::exception&) {
            }
            throw std::runtime_error("the monitor did not open its control socket");
        }
    }
}

// An exception leaving a destructor would end the test program, so it is turned into a test
// failure. After an explicit stop() that succeeded, this second call finds nothing left to do.
Stack::~Stack() {
    try {
        stop();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "test stack: %s\n", e.what());
        ADD_FAILURE() << "test stack: " << e.what();
    }
}

montest::MonitorProcess& Stack::monitor() {
    if (!m_monitor) throw std::logic_error("the stack started no monitor");
    return *m_monitor;
}

std::map<std::string, std::string> Stack::monitorEnvironment(std::map<std::string, std::string> extra) {
    std::string libraryPath = ULVEX_STACK_LIBUSB_DIR;
    // An unset or empty old value adds nothing: a trailing colon would put the current folder on
    // the loader's search path.
    if (const char* old = std::getenv("LD_LIBRARY_PATH"); old && *old) libraryPath += std::string(":") + old;
    std::map<std::string, std::string> env{{"LD_LIBRARY_PATH", libraryPath}, {"ULVEX_MONITOR_REPROBE_MS", "0"}};
    for (auto& [name, value] : extra) env[name] = value;
    return env;
}

std::unique_ptr<montest::MonitorProcess> Stack::startMonitor(std::map<std::string, std::string> extra) {
    auto m = std::make_unique<montest::MonitorProcess>(monitorEnvironment(std::move(extra)));
    if (m->pid() <= 0) throw std::runtime_error("the monitor could not be started: " + montest::monitorProgram());
    return m;
}

bool Stack::restartMonitorAfterKill(int timeoutMs) {
    montest::MonitorProcess& old = monitor();
    kill(old.pid(), SIGKILL);
    // The old process must be gone before its successor starts. The reference old is invalid after
    // the assignment below, which destroys its object.
    old.waitExit(5000);
    m_monitor = startMonitor();
    return m_monitor->waitReady(controlSocket(), timeoutMs);
}

// plug() waits for exactly this file name, so it must match the one the monitor creates. Bank code
// B and slot 3 give ".HVR_B_3.sock".
std::string Stack::keySocket(uint32_t slot) {
    return paths::tmpDir() + "/.HVR_" + paths::bankCode() + "_" + std::to_string(slot) + ".sock";
}

std::string Stack::controlSocket(const std::string& bank) {
    return monitor::ControlSocketPath(bank.empty() ? paths::bankCode() : bank);
}

// Opens a new connection for each call. An unreachable monitor and one without keys both give an
// empty list, which callers cannot tell apart.
std::vector<uint32_t> Stack::slots(const std::string& bank) {
    montest::Control control(controlSocket(bank));
    if (!control.connected()) return {};
    control.send(montest::request(0));
    return parseSlots(control.read());
}

PluggedKey Stack::plug(const keysim::bus::KeySpec& spec, keysim::ButtonPolicy button, int timeoutMs) {
    // Taken before the key is plugged, as the new slot is recognised only by its absence here.
    // With {1} before and {1, 2} after, the key gets slot 2, once that slot's socket file exists
    // too.
    const std::vector<uint32_t> before = slots();
    PluggedKey key;
    key.info = m_bus->plug(spec);
    // Recorded before anything else can fail or time out, so that stop() unplugs the key in any
    // case.
    m_keys.push_back(key);
    m_bus->setButtonPolicy(key.info.id, button);
    eventually(
        [&] {
            for (uint32_t slot : slots())
                if (std::find(before.begin(), before.end(), slot) == before.end() &&
                    access(keySocket(slot).c_str(), F_OK) == 0) {
                    key.slot = slot;
                    return true;
                }
            return false;
        },
        timeoutMs);
    // m_keys holds a copy made while the slot was still 0, so the result is written there as well.
    m_keys.back().slot = key.slot;
    return key;
}

bool Stack::unplug(const PluggedKey& key, int timeoutMs) {
    try {
        m_bus->unplug(key.info.id);
    } catch (const keysim::bus::BusClientError& e) {
        // A key that pulled itself out (a fault the test armed) is no longer on the bus.
        if (e.status != keysim::kUsbNotFound) throw;
    }
    for (auto it = m_keys.begin(); it != m_keys.end(); ++it)
        if (it->info.id == key.info.id) {
            m_keys.erase(it);
            break;
        }
    // Slot 0 means that plug() saw no slot appear, and without a monitor of its own the stack has
    // nobody to ask.
    if (!key.slot || !m_monitor) return true;
    return eventually(
        [&] {
            const auto now = slots();
            return std::find(now.begin(), now.end(), key.slot) == now.end();
        },
        timeoutMs);
}

bool Stack::unplugAll(int timeoutMs) {
    // In the loop unplug() stands before "&& gone" on purpose: the other way round, one false
    // result would skip the later calls, m_keys would stop shrinking and the loop would not end.
    bool gone = true;
    while (!m_keys.empty()) gone = unplug(m_keys.back(), timeoutMs) && gone;
    return gone;
}

void* Stack::library(const std::string& fileName) {
    // A reference into the map: a first request inserts null, and a failed load leaves null there,
    // so the next call tries again.
    void*& handle = m_libraries[fileName];
    if (!handle) {
        const std::string path = paths::installDir() + "/" + fileName;
        handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) throw std::runtime_error(std::string("cannot load ") + path + ": " + dlerror());
    }
    return handle;
}

void* Stack::symbol(const std::string& fileName, const char* name) {
    void* p = dlsym(library(fileName), name);
    if (!p) throw std::runtime_error(fileName + " has no " + name);
    return p;
}

CK_FUNCTION_LIST_EX* Stack::p11() {
    if (m_p11) return m_p11;
    auto get = fn<CK_RV(CK_FUNCTION_LIST_EX**)>("libJ6P11_VARNO.so", "C_GetFunctionList");
    CK_FUNCTION_LIST_EX* list = nullptr;
    if (get(&list) != CKR_OK || !list) throw std::runtime_error("C_GetFunctionList failed");
    if (list->C_Initialize(nullptr) != CKR_OK) throw std::runtime_error("C_Initialize failed");
    // A null list asks only for the number of slots; the call's success is what counts, even when
    // that number is 0.
    if (!eventually([&] {
            CK_ULONG count = 0;
            return list->C_GetSlotList(0, nullptr, &count) == CKR_OK;
        }))
        throw std::runtime_error("the PKCS#11 module does not reach the monitor");
    return m_p11 = list;
}

const TestCa& Stack::ca() {
    if (!m_ca) m_ca = std::make_unique<TestCa>();
    return *m_ca;
}

std::string Stack::answerScript(const std::string& steps) {
    const std::string path = m_root.at("/tmp/answers.txt");
    writeFile(path, steps);
    ::setenv("ULVEX_UI_ANSWER_SCRIPT", path.c_str(), 1);
    // Tells stop() to remove the variable again. The reload after it makes this process read the
    // new value; a second call overwrites the same file.
    m_answerScript = true;
    settings::reload();
    return path;
}

std::vector<pid_t> launchedApps(const std::string& root) {
    std::vector<pid_t> found;
    // The closing slash keeps a sibling folder such as "Applications2" from matching.
    const std::string prefix = root + "/Applications/";
    DIR* proc = ::opendir("/proc");
    if (!proc) return found;
    while (dirent* e = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        // Keeps purely numeric names: "42" passes, "self" converts to 0, and "4x" leaves end on
        // the x.
        if (pid <= 0 || *end) continue;
        char exe[4096];
        const ssize_t n = ::readlink(("/proc/" + std::string(e->d_name) + "/exe").c_str(), exe, sizeof exe - 1);
        // readlink writes no terminating zero, so the string is built from n. It fails for ended
        // processes and those this user may not inspect, which are skipped.
        if (n > 0 && std::string(exe, static_cast<size_t>(n)).compare(0, prefix.size(), prefix) == 0)
            found.push_back(static_cast<pid_t>(pid));
    }
    ::closedir(proc);
    return found;
}

// Problems are collected and thrown at the end, so one part that hangs does not keep the others
// running. Keys go first, because unplug() needs both the bus and the monitor to confirm that a
// slot is gone.
void Stack::stop() {
    std::string problems;
    if (m_bus && !m_keys.empty() && !unplugAll())
        problems += "a slot stayed served after its key was unplugged; ";
    if (m_monitor) {
        const pid_t pid = m_monitor->pid();
        if (pid > 0) {
            kill(pid, SIGTERM);
            if (m_monitor->waitExit(5000) == -1)
                problems += "the monitor (pid " + std::to_string(pid) + ") did not end on SIGTERM; ";
        }
        m_monitor.reset();
    }
    // The apps it started live on by design; a test's apps end with its stack.
    for (pid_t app : launchedApps(m_root.path())) {
        kill(app, SIGTERM);
        // waitpid works only for children, which these apps are not, so their end is seen by their
        // absence from /proc.
        const auto running = [&] {
            const std::vector<pid_t> now = launchedApps(m_root.path());  // an ended one has no program
            return std::find(now.begin(), now.end(), app) != now.end();
        };
        if (!eventually([&] { return !running(); }, 5000)) kill(app, SIGKILL);
    }
    if (m_busPid > 0) {
        try {
            // A failed request is not reported by itself: reap() decides by whether the daemon
            // ends, and kills it after 5 seconds.
            m_bus->shutdown();
        } catch (const std::exception&) {
        }
        if (!reap(m_busPid, 5000))
            problems += "the bus daemon (pid " + std::to_string(m_busPid) + ") did not end when asked; ";
        // Makes a second stop() skip the bus.
        m_busPid = -1;
    }
    if (m_answerScript) {
        ::unsetenv("ULVEX_UI_ANSWER_SCRIPT");
        settings::reload();
        m_answerScript = false;
    }
    // Each entry ends in "; ", and the last two characters are cut: "a; b; " becomes "a; b".
    if (!problems.empty()) throw std::runtime_error(problems.substr(0, problems.size() - 2));
}

}  // namespace test
}  // namespace ulvex
