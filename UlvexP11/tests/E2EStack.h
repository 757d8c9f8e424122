// The installed module loaded by path as a client loads it, with the bus and the real monitor
// running for the program: the fixture of the end-to-end tests.
#pragma once
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <stdexcept>
#include <thread>
#include <vector>

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include "TestRoot.h"
#include "bus/BusClient.h"
#include "monitor_support.h"
#include "p11/Cryptoki.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"

extern char** environ;

namespace p11e2e {
using ulvex::test::eventually;


// Bus, monitor and the module loaded from the install folder, once for the program.
struct Stack {
    ulvex::test::TestRoot root;
    pid_t bus = -1;
    std::unique_ptr<keysim::bus::BusClient> client;
    std::unique_ptr<montest::MonitorProcess> monitor;
    void* module = nullptr;
    CK_FUNCTION_LIST_EX* p11 = nullptr;

    Stack() {
        ulvex::test::installBuild(root.path());
        ulvex::test::makeDirs(ulvex::paths::halvinorDir());
        if (!ulvex::plist::writeDict(ulvex::paths::halvinorDir() + "/HVR_Bank_CustomIDs.plist", {{"K7M2", "VARNO"}}))
            throw std::runtime_error("custom-identifier table");
        char program[] = KEYSIM_PROGRAM, start[] = "start", fg[] = "--foreground";
        char* argv[] = {program, start, fg, nullptr};
        if (posix_spawn(&bus, program, nullptr, nullptr, argv, environ) != 0) throw std::runtime_error("bus");
        client = std::make_unique<keysim::bus::BusClient>();
        if (!eventually([&] { return client->ping(); })) throw std::runtime_error("the bus did not start");
        monitor = std::make_unique<montest::MonitorProcess>();
        const std::string path = ulvex::paths::installDir() + "/libJ6P11_VARNO.so";
        module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!module) throw std::runtime_error(dlerror());
        auto get = reinterpret_cast<CK_C_GetFunctionList>(dlsym(module, "C_GetFunctionList"));
        if (!get || get(&p11) != CKR_OK) throw std::runtime_error("C_GetFunctionList");
        if (p11->C_Initialize(nullptr) != CKR_OK) throw std::runtime_error("C_Initialize");
        if (!eventually([&] {
                CK_ULONG count = 0;
                return p11->C_GetSlotList(0, nullptr, &count) == CKR_OK;
            }))
            throw std::runtime_error("the monitor did not start");
    }
    ~Stack() {
        monitor.reset();
        try {
            client->shutdown();
        } catch (const std::exception&) {
        }
        int status = 0;
        if (!eventually([&] { return waitpid(bus, &status, WNOHANG) == bus; }, 5000)) {
            kill(bus, SIGKILL);
            waitpid(bus, &status, 0);
        }
    }
};
inline Stack* g_stack = nullptr;

struct ModuleEndToEnd : ::testing::Test {
    static void SetUpTestSuite() { g_stack = new Stack(); }
    static void TearDownTestSuite() {
        delete g_stack;
        g_stack = nullptr;
    }
    CK_FUNCTION_LIST_EX* p11 = g_stack->p11;
    std::vector<uint32_t> keys;

    CK_ULONG SlotCount() {
        CK_ULONG count = 0;
        return p11->C_GetSlotList(0, nullptr, &count) == CKR_OK ? count : 0;
    }
    CK_SLOT_ID Plug() {
        const CK_ULONG before = SlotCount();
        keys.push_back(g_stack->client->plug({}).id);
        g_stack->client->setButtonPolicy(keys.back(), keysim::ButtonPolicy::AutoPress);
        CK_SLOT_ID slot = 0;
        eventually([&] {
            CK_SLOT_ID ids[10];
            CK_ULONG count = 10;
            if (p11->C_GetSlotList(0, ids, &count) != CKR_OK || count <= before) return false;
            slot = ids[count - 1];
            CK_TOKEN_INFO info;
            return p11->C_GetTokenInfo(slot, &info) == CKR_OK;
        });
        return slot;
    }
    void TearDown() override {
        p11->C_CloseAllSessions(1);
        for (uint32_t id : keys) g_stack->client->unplug(id);
        keys.clear();
        eventually([&] { return SlotCount() == 0; });
    }
    CK_STATE State(CK_SESSION_HANDLE h) {
        CK_SESSION_INFO info{};
        EXPECT_EQ(p11->C_GetSessionInfo(h, &info), CKR_OK);
        return info.state;
    }
};

}  // namespace p11e2e
