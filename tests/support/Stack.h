// The suite running for a test under a private root: the build installed there, the simulated
// USB bus (ulvex-keysim daemon), the monitor on the libusb stand-in, keys plugged and waited for,
// and the installed libraries loaded by path as their callers load them. Every child gets its
// environment from here (root, stand-in folder, no re-probe delay), so a test program that uses
// the stack runs the same from CTest or started by hand from the build folder.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "TestCa.h"
#include "TestRoot.h"
#include "bus/BusClient.h"
#include "monitor_support.h"
#include "p11/Cryptoki.h"

namespace ulvex {
namespace test {

struct StackOptions {
    // Install the build into the root first; only these components when the list is not empty.
    bool install = true;
    std::vector<std::string> components;
    // The custom-identifier table HVR_Bank_CustomIDs.plist (custom identifier -> bank code); not
    // written when empty, so that the monitor finds no table.
    std::map<std::string, std::string> customIds = {{"K7M2", "VARNO"}};
    // Start the monitor of this edition once the bus runs (else the test starts its own).
    bool startMonitor = true;
    // Extra environment of that monitor.
    std::map<std::string, std::string> monitorEnv;
    // Let the monitor start the installed apps (the tools app, the host app) when a key arrives.
    // Off by default: the stack then leaves their programs out of the install, so that no app
    // uses the keys beside the test (the launcher logs that it could not start them).
    bool launchApps = false;
};

// A key on the bus and the monitor's slot for it.
struct PluggedKey {
    keysim::bus::KeyInfo info;
    uint32_t slot = 0;
};

// The programs of the root's Applications folder that are running: the apps the monitor started
// when keys arrived (not this process's children, so found by their program).
std::vector<pid_t> launchedApps(const std::string& root);

class Stack {
public:
    // Throws std::runtime_error naming the part that did not start.
    explicit Stack(StackOptions options = {});
    // stop(); what it reports becomes a test failure (and a line on standard error).
    ~Stack();
    Stack(const Stack&) = delete;
    Stack& operator=(const Stack&) = delete;

    TestRoot& root() { return m_root; }
    keysim::bus::BusClient& bus() { return *m_bus; }
    // The monitor the stack started (StackOptions::startMonitor); throws when there is none.
    montest::MonitorProcess& monitor();

    // The environment the stack gives a monitor: the stand-in libusb first on LD_LIBRARY_PATH, no
    // re-probe delay, and extra on top.
    static std::map<std::string, std::string> monitorEnvironment(std::map<std::string, std::string> extra = {});
    // Starts another monitor with that environment (another bank edition: ULVEX_BANK_CODE); it has
    // not necessarily opened its socket yet (MonitorProcess::waitReady).
    std::unique_ptr<montest::MonitorProcess> startMonitor(std::map<std::string, std::string> extra = {});
    // The control socket of a bank edition's monitor (this edition's by default).
    static std::string controlSocket(const std::string& bank = "");
    // The socket of this edition's monitor for a slot's key (raw command APDUs in, replies out).
    static std::string keySocket(uint32_t slot);
    // Kills the stack's monitor with SIGKILL (nothing of it runs: its sockets, lock file and
    // semaphores stay as it left them), then starts a new one and waits for its control socket;
    // false when the new one does not open it.
    bool restartMonitorAfterKill(int timeoutMs = 20000);
    // The slots the monitor of that edition serves, from its control socket; empty when it does not answer.
    static std::vector<uint32_t> slots(const std::string& bank = "");

    // Plugs a key, sets its button policy and waits (up to timeoutMs) until the monitor serves a
    // new slot for it with its per-key socket; slot 0 when it did not. Unplugged again by stop().
    PluggedKey plug(const keysim::bus::KeySpec& spec = {},
                    keysim::ButtonPolicy button = keysim::ButtonPolicy::AutoPress, int timeoutMs = 20000);
    // Unplugs a key (one that pulled itself out is taken as unplugged) and waits until the monitor no
    // longer serves its slot: false when it still does.
    bool unplug(const PluggedKey& key, int timeoutMs = 20000);
    // Unplugs every key plug() plugged; false when a slot stayed.
    bool unplugAll(int timeoutMs = 20000);

    // A library of the install folder, loaded once (dlopen, RTLD_NOW | RTLD_LOCAL); throws with
    // dlerror() when it does not load.
    void* library(const std::string& fileName);
    // A function of such a library by name; throws when it is missing.
    void* symbol(const std::string& fileName, const char* name);
    template <class F>
    F* fn(const std::string& fileName, const char* name) {
        return reinterpret_cast<F*>(symbol(fileName, name));
    }
    // The installed PKCS#11 module, loaded, C_Initialize'd and answering C_GetSlotList.
    CK_FUNCTION_LIST_EX* p11();

    // The test CA of this stack, made on first use (Provision.h issues its certificates).
    const TestCa& ca();

    // Writes a UI answer script (steps of the UI driver, one a line) into the root and names it in
    // UI_ANSWER_SCRIPT for this process and the children started after; its path.
    std::string answerScript(const std::string& steps);

    // Ends the monitor, the apps it started under the root, and the bus (by process id, each asked first and killed only when it does not
    // end). Throws std::runtime_error naming what did not end by itself or what stayed plugged in.
    void stop();

private:
    TestRoot m_root;
    pid_t m_busPid = -1;
    std::unique_ptr<keysim::bus::BusClient> m_bus;
    std::unique_ptr<montest::MonitorProcess> m_monitor;
    std::vector<PluggedKey> m_keys;
    std::map<std::string, void*> m_libraries;
    CK_FUNCTION_LIST_EX* m_p11 = nullptr;
    std::unique_ptr<TestCa> m_ca;
    bool m_answerScript = false;
};

}  // namespace test
}  // namespace ulvex
