// Shared set-up of the P11_TOKEN_ end-to-end tests: the test stack once per program, keys plugged
// and waited for until the linked token library answers for them.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>

#include "P11Token.h"
#include "Stack.h"

namespace p11test {

using ulvex::test::eventually;

inline uint64_t SlotCount() {
    uint64_t count = 0;
    return P11_TOKEN_GetSlotList(0, nullptr, &count) == 0 ? count : 0;
}


// One stack for the whole program (tests/support/Stack.h): the build installed into its root,
// the bus daemon and the monitor on the libusb stand-in.
inline ulvex::test::Stack* g_stack = nullptr;

struct P11TokenEndToEnd : ::testing::Test {
    static void SetUpTestSuite() {
        g_stack = new ulvex::test::Stack();
        if (!eventually([] {
                uint64_t count = 0;
                return P11_TOKEN_GetSlotList(0, nullptr, &count) == 0;
            }))
            throw std::runtime_error("the token library does not reach the monitor");
    }
    static void TearDownTestSuite() {
        delete g_stack;
        g_stack = nullptr;
    }

    // Plugs a key and waits until it answers; its slot.
    uint32_t plug(const keysim::bus::KeySpec& spec = {}) {
        const uint32_t slot = g_stack->plug(spec).slot;
        eventually([&] {
            P11_SLOT_INFO info{};
            return P11_TOKEN_GetSlotInfo(slot, &info) == 0;
        });
        return slot;
    }
    void unplugAll() {
        g_stack->unplugAll();
        eventually([] { return SlotCount() == 0; });
    }
    void TearDown() override { unplugAll(); }
};

inline const std::string kFactoryPin = "12345678";

inline uint32_t Login(uint32_t slot, const std::string& pin) {
    return P11_TOKEN_Login(slot, 2, (uint8_t*)pin.data(), (uint32_t)pin.size());
}

}  // namespace p11test
