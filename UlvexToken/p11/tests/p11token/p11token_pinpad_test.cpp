// The installed PIN pad library's flows with the token library's own callbacks, against the
// simulated key through the monitor: the PIN typed into the real dialogs reaches the key.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "pinpad/PadParam.h"
#include "p11token_stack.h"
#include "platform/ui/Application.h"
#include "platform/ui/driver/Driver.h"

namespace {

using namespace p11test;
using ulvex::ui::driver::Script;
using Indicator = uint32_t (*)(void*, void*, void*, tagPADPARAM*);

const char kNewPin[] = "Kq7mZ2px";

// Each test plugs a simulated key, fills a parameter block, scripts the dialog input and lets
// run() drive the pad, then checks the result on the key itself through the token library.
struct PinpadFlows : P11TokenEndToEnd {
    // The function-local static loads the library once per program and keeps the handle for later
    // tests. The application object is made first, inside the same initialiser, so it exists
    // before the pad is loaded.
    static void* pad() {
        static void* handle = [] {
            ulvex::ui::ensureApplication();
            return g_stack->library("libJ6Pinpad_VARNO.so");
        }();
        return handle;
    }
    // The script is started before the indicator call, because that call returns only with the
    // flow's final result and the dialogs need their input while it runs. The returned code is the
    // indicator's own, for the caller to compare.
    uint32_t run(void* callback, tagPADPARAM& p, Script& script) {
        auto indicator = reinterpret_cast<Indicator>(dlsym(pad(), "Pinpad_Indicator"));
        EXPECT_NE(indicator, nullptr);
        if (!indicator) return 0xFFFFFFFF;
        script.start();
        const uint32_t r = indicator(nullptr, callback, nullptr, &p);
        EXPECT_FALSE(script.failed()) << script.error();
        // Whatever the flow's outcome, a refused PIN included, the 128 PIN bytes of the block must
        // be zero when the indicator returns.
        const unsigned char zero[128] = {};
        EXPECT_EQ(std::memcmp(p.pin, zero, sizeof zero), 0);
        return r;
    }
    // The use type picks the flow: 0x100001 verifies, 0x100002 changes and 0x100004 initialises.
    // User type 2 is also what the Login helper passes.
    static tagPADPARAM block(uint32_t slot, uint32_t useType) {
        tagPADPARAM p{};
        p.size = sizeof p;
        p.useType = useType;
        p.userType = 2;
        p.slotId = slot;
        p.minPin = 6;
        p.maxPin = 20;
        p.triesLeft = 6;
        return p;
    }
    // Reads 2 while nobody is logged in and 3 after a successful user login. The parameter id is
    // decimal 100001, not the hexadecimal use type 0x100001.
    static uint32_t loginState(uint32_t slot) {
        uint32_t state = 0;
        EXPECT_EQ(P11_TOKEN_ManTokenParam(slot, 100001, &state), 0u);
        return state;
    }
};

TEST_F(PinpadFlows, VerifyAndChangeWithTheTokenCallbacks) {
    const uint32_t slot = plug();
    ASSERT_NE(pad(), nullptr) << dlerror();
    tagPADPARAM p = block(slot, 0x100001);
    Script wrong;
    wrong.dialog("VerifyPin").type("_pinValue", "87654321").click("_done");
    // The pad hands back the callback's own code; a direct Login with a wrong PIN gives the same
    // 0xE0110015.
    EXPECT_EQ(run((void*)P11_TOKEN_Login, p, wrong), 0xE0110015u);
    EXPECT_EQ(loginState(slot), 2u);

    p = block(slot, 0x100001);
    Script right;
    right.dialog("VerifyPin").type("_pinValue", kFactoryPin.c_str()).click("_done");
    EXPECT_EQ(run((void*)P11_TOKEN_Login, p, right), 0u);
    EXPECT_EQ(loginState(slot), 3u);

    p = block(slot, 0x100002);
    Script change;
    change.dialog("ChangePin").type("_oldPinValue", kFactoryPin.c_str()).type("_newPinValue", kNewPin)
        .type("_repeatPinValue", kNewPin).click("_done");
    EXPECT_EQ(run((void*)P11_TOKEN_SetPIN, p, change), 0u);
    // Logging in directly, without the pad, shows that the key itself took the new PIN.
    EXPECT_EQ(Login(slot, kNewPin), 0u);
}

TEST_F(PinpadFlows, FactoryKeySetsItsFirstPin) {
    ::setenv("ULVEX_PINPAD_DEFAULT_PIN", kFactoryPin.c_str(), 1);
    keysim::bus::KeySpec spec;
    spec.firstPinSet = false;
    const uint32_t slot = plug(spec);
    ASSERT_NE(pad(), nullptr) << dlerror();
    tagPADPARAM p = block(slot, 0x100001);
    // With this flag the login flow first asks for a new PIN in InitDev and only then for
    // VerifyPin, so the script lists two dialogs in that order.
    p.pinNotSet = 1;
    Script s;
    s.dialog("InitDev").type("_newPinValue", kNewPin).type("_repeatPinValue", kNewPin).click("_done");
    s.dialog("VerifyPin").type("_pinValue", kNewPin).click("_done");
    EXPECT_EQ(run((void*)P11_TOKEN_Login, p, s), 0u);
    EXPECT_EQ(loginState(slot), 3u);
    _S_DEV_CONFIG config{};
    uint8_t info[160];
    ASSERT_EQ(P11_TOKEN_GetTokenInfo(slot, info, &config), 0u);
    // The bit 0x80000 must be clear once the first PIN is set.
    EXPECT_EQ(config.pinFlags & 0x80000, 0u);
    ::unsetenv("ULVEX_PINPAD_DEFAULT_PIN");
}

// The initialise flow with P11_TOKEN_InitToken: under the administrator key of the settings, the
// key takes the PIN typed into the dialog and the session's login ends.
TEST_F(PinpadFlows, InitialisesTheKeyWithTheTypedPin) {
    const uint32_t slot = plug();
    ASSERT_NE(pad(), nullptr) << dlerror();
    // Logging in first gives state 3, so the state 2 read after the flow shows that initialising
    // ended this login.
    ASSERT_EQ(Login(slot, kFactoryPin), 0u);
    tagPADPARAM p = block(slot, 0x100004);
    Script s;
    s.dialog("InitDev").type("_newPinValue", kNewPin).type("_repeatPinValue", kNewPin).click("_done");
    EXPECT_EQ(run((void*)P11_TOKEN_InitToken, p, s), 0u);
    EXPECT_EQ(loginState(slot), 2u);
    EXPECT_EQ(Login(slot, kFactoryPin), 0xE0110015u);
    EXPECT_EQ(Login(slot, kNewPin), 0u);
    EXPECT_EQ(loginState(slot), 3u);
}

}  // namespace
