// Shared set-up of the P11_TOKEN_ end-to-end tests: the build installed into a private root, the
// bus daemon with simulated keys and the real monitor on the libusb stand-in, once per program.
#pragma once
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "P11Token.h"
#include "TestRoot.h"
#include "bus/BusClient.h"
#include "monitor_support.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"

extern char** environ;

namespace p11test {

using ulvex::test::eventually;

inline uint64_t SlotCount() {
    uint64_t count = 0;
    return P11_TOKEN_GetSlotList(0, nullptr, &count) == 0 ? count : 0;
}


// One bus and one monitor for the whole program, in the program's root with the build installed.
struct Stack {
    ulvex::test::TestRoot root;
    pid_t bus = -1;
    std::unique_ptr<keysim::bus::BusClient> client;
    std::unique_ptr<montest::MonitorProcess> monitor;

    Stack() {
        ulvex::test::installBuild(root.path());
        ulvex::test::makeDirs(ulvex::paths::halvinorDir());
        const std::string tables = ulvex::paths::halvinorDir() + "/HVR_Bank_CustomIDs.plist";
        if (!ulvex::plist::writeDict(tables, {{"K7M2", "VARNO"}})) throw std::runtime_error("custom-identifier table");
        char program[] = KEYSIM_PROGRAM, start[] = "start", fg[] = "--foreground";
        char* argv[] = {program, start, fg, nullptr};
        if (posix_spawn(&bus, program, nullptr, nullptr, argv, environ) != 0) throw std::runtime_error("bus");
        client = std::make_unique<keysim::bus::BusClient>();
        if (!eventually([&] { return client->ping(); })) throw std::runtime_error("the bus did not start");
        monitor = std::make_unique<montest::MonitorProcess>();
        if (!eventually([] {
                uint64_t count = 0;
                return P11_TOKEN_GetSlotList(0, nullptr, &count) == 0;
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

struct P11TokenEndToEnd : ::testing::Test {
    static void SetUpTestSuite() { g_stack = new Stack(); }
    static void TearDownTestSuite() {
        delete g_stack;
        g_stack = nullptr;
    }
    std::vector<uint32_t> keys;

    // Plugs a key and waits until it answers; its slot.
    uint32_t plug(const keysim::bus::KeySpec& spec = {}) {
        const uint64_t before = SlotCount();
        keys.push_back(g_stack->client->plug(spec).id);
        g_stack->client->setButtonPolicy(keys.back(), keysim::ButtonPolicy::AutoPress);
        uint32_t slot = 0;
        eventually([&] {
            uint64_t ids[10], count = 10;
            if (P11_TOKEN_GetSlotList(0, ids, &count) != 0 || count <= before) return false;
            slot = static_cast<uint32_t>(ids[count - 1]);
            P11_SLOT_INFO info{};
            return P11_TOKEN_GetSlotInfo(slot, &info) == 0;
        });
        return slot;
    }
    void unplugAll() {
        for (uint32_t id : keys) g_stack->client->unplug(id);
        keys.clear();
        eventually([] { return SlotCount() == 0; });
    }
    void TearDown() override { unplugAll(); }
};

inline const std::string kFactoryPin = "12345678";

inline uint32_t Login(uint32_t slot, const std::string& pin) {
    return P11_TOKEN_Login(slot, 2, (uint8_t*)pin.data(), (uint32_t)pin.size());
}

}  // namespace p11test
