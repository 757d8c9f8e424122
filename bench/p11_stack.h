// The suite running under a private root for a client of the PKCS#11 module: the build installed
// there, the simulated USB bus, the monitor on the libusb stand-in, and the installed module loaded
// by path (dlopen, C_GetFunctionList, C_Initialize) as a client loads it.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "TestRoot.h"
#include "p11/Cryptoki.h"

namespace keysim {
namespace bus {
class BusClient;
}
}  // namespace keysim
namespace montest {
class MonitorProcess;
}

namespace p11stack {

// Polls condition every 20 ms until it holds (true) or timeoutMs passed (false).
bool eventually(const std::function<bool()>& condition, int timeoutMs = 20000);

// Needs ULVEX_CMAKE_COMMAND and ULVEX_BUILD_DIR (to install the build), and the stand-in's folder in
// LD_LIBRARY_PATH for the monitor. Throws std::runtime_error when a part does not start.
class Stack {
public:
    Stack();
    ~Stack();
    Stack(const Stack&) = delete;
    Stack& operator=(const Stack&) = delete;

    CK_FUNCTION_LIST_EX* p11() const { return m_p11; }
    keysim::bus::BusClient& bus() const { return *m_client; }
    // Plugs a simulated key whose button presses itself; answers its slot once its token answers (0 if not).
    CK_SLOT_ID plug(uint32_t* keyId = nullptr);

private:
    ulvex::test::TestRoot m_root;
    pid_t m_bus = -1;
    std::unique_ptr<keysim::bus::BusClient> m_client;
    std::unique_ptr<montest::MonitorProcess> m_monitor;
    void* m_module = nullptr;
    CK_FUNCTION_LIST_EX* m_p11 = nullptr;
};

}  // namespace p11stack
