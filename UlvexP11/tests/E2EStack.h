// The fixture of the module's end-to-end tests: the test stack with the installed module loaded by
// path as a client loads it, once for the program, and the keys a test plugs.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Stack.h"

namespace p11e2e {
using ulvex::test::eventually;

inline ulvex::test::Stack* g_stack = nullptr;

struct ModuleEndToEnd : ::testing::Test {
    static void SetUpTestSuite() {
        g_stack = new ulvex::test::Stack();
        g_stack->p11();
    }
    static void TearDownTestSuite() {
        delete g_stack;
        g_stack = nullptr;
    }
    CK_FUNCTION_LIST_EX* p11 = g_stack->p11();

    CK_ULONG SlotCount() {
        CK_ULONG count = 0;
        return p11->C_GetSlotList(0, nullptr, &count) == CKR_OK ? count : 0;
    }
    // Plugs a key whose button presses itself; its slot once the module answers for its token.
    CK_SLOT_ID Plug() {
        const CK_SLOT_ID slot = g_stack->plug().slot;
        eventually([&] {
            CK_TOKEN_INFO info;
            return p11->C_GetTokenInfo(slot, &info) == CKR_OK;
        });
        return slot;
    }
    void TearDown() override {
        p11->C_CloseAllSessions(1);
        EXPECT_TRUE(g_stack->unplugAll());
        eventually([&] { return SlotCount() == 0; });
    }
    CK_STATE State(CK_SESSION_HANDLE h) {
        CK_SESSION_INFO info{};
        EXPECT_EQ(p11->C_GetSessionInfo(h, &info), CKR_OK);
        return info.state;
    }
};

}  // namespace p11e2e
