// The suite under a private root for a client of the PKCS#11 module.
#include "p11_stack.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

#include "bus/BusClient.h"
#include "monitor_support.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"

// Starts the parts in the order they depend on each other: installed build, bus process, bus
// client, monitor, then the PKCS#11 module inside this process. Processes come up in their own
// time, so the constructor polls with eventually() until the bus and then the module answer. After
// that plug() adds keys through the bus client and watches for them through the module, and the
// destructor ends the monitor before the bus.
extern char** environ;

namespace p11stack {

bool eventually(const std::function<bool()>& condition, int timeoutMs) {
    return ulvex::test::eventually(condition, timeoutMs);
}

Stack::Stack() {
    ulvex::test::installBuild(m_root.path());
    ulvex::test::makeDirs(ulvex::paths::halvinorDir());
    if (!ulvex::plist::writeDict(ulvex::paths::halvinorDir() + "/HVR_Bank_CustomIDs.plist", {{"K7M2", "VARNO"}}))
        throw std::runtime_error("custom-identifier table");
    // argv takes pointers to non-const char, hence arrays instead of string literals.
    char program[] = KEYSIM_PROGRAM, start[] = "start", fg[] = "--foreground";
    char* argv[] = {program, start, fg, nullptr};
    if (posix_spawn(&m_bus, program, nullptr, nullptr, argv, environ) != 0) throw std::runtime_error("bus");
    m_client = std::make_unique<keysim::bus::BusClient>();
    // posix_spawn returns once the process exists, not once it serves requests, so the ping is
    // repeated until it succeeds.
    if (!eventually([&] { return m_client->ping(); })) throw std::runtime_error("the bus did not start");
    m_monitor = std::make_unique<montest::MonitorProcess>();
    const std::string path = ulvex::paths::installDir() + "/libJ6P11_VARNO.so";
    m_module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_module) throw std::runtime_error(dlerror());
    auto get = reinterpret_cast<CK_C_GetFunctionList>(dlsym(m_module, "C_GetFunctionList"));
    if (!get || get(&m_p11) != CKR_OK) throw std::runtime_error("C_GetFunctionList");
    if (m_p11->C_Initialize(nullptr) != CKR_OK) throw std::runtime_error("C_Initialize");
    // A null list asks for the number of slots only; CKR_OK is the sign of readiness, even with a
    // count of 0.
    if (!eventually([&] {
            CK_ULONG count = 0;
            return m_p11->C_GetSlotList(0, nullptr, &count) == CKR_OK;
        }))
        throw std::runtime_error("the monitor did not start");
}

Stack::~Stack() {
    m_monitor.reset();
    try {
        m_client->shutdown();
    } catch (const std::exception&) {
    }
    int status = 0;
    // With WNOHANG waitpid answers 0 while the bus still runs and its pid once it has been reaped.
    // After 5 seconds the bus is killed, and the blocking wait then collects it so that no zombie
    // remains.
    if (!eventually([&] { return waitpid(m_bus, &status, WNOHANG) == m_bus; }, 5000)) {
        kill(m_bus, SIGKILL);
        waitpid(m_bus, &status, 0);
    }
}

// Recognises the new slot by the growth of the list and takes the last entry: with 2 slots before,
// it waits for a count of at least 3 and then reads ids[2] if the count is 3. This relies on new
// slots being listed last and on calls not overlapping. The list holds 10 slots; with more,
// C_GetSlotList fails and the wait ends in 0.
CK_SLOT_ID Stack::plug(uint32_t* keyId) {
    auto slotCount = [&] {
        CK_ULONG count = 0;
        return m_p11->C_GetSlotList(0, nullptr, &count) == CKR_OK ? count : 0;
    };
    const CK_ULONG before = slotCount();
    const uint32_t id = m_client->plug({}).id;
    if (keyId) *keyId = id;
    m_client->setButtonPolicy(id, keysim::ButtonPolicy::AutoPress);
    CK_SLOT_ID slot = 0;
    const bool ready = eventually([&] {
        CK_SLOT_ID ids[10];
        CK_ULONG count = 10;
        if (m_p11->C_GetSlotList(0, ids, &count) != CKR_OK || count <= before) return false;
        slot = ids[count - 1];
        CK_TOKEN_INFO info;
        return m_p11->C_GetTokenInfo(slot, &info) == CKR_OK;
    });
    return ready ? slot : 0;
}

}  // namespace p11stack
