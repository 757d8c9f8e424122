// End to end with the simulated key: the PIN typed into the real verify dialog of the installed
// library goes to a callback built on the token library's PIN verification, whose button
// confirmation runs through the same installed library and its dialog.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QApplication>

#include "Card.h"
#include "KeyPeer.h"
#include "LanguageFixture.h"
#include "QbxException.h"
#include "SlotAutoConnectAndLock.h"
#include "UlvexSocketIns.h"
#include "pinpad/PadParam.h"
#include "platform/Paths.h"
#include "platform/ui/Application.h"
#include "platform/ui/driver/Driver.h"

using ulvex::ui::driver::Script;

namespace {

constexpr unsigned kSlot = 2;

keysim::Card* g_card = nullptr;

tokentest::Bytes withSw(tokentest::Bytes data, uint16_t sw) {
    data.push_back(static_cast<uint8_t>(sw >> 8));
    data.push_back(static_cast<uint8_t>(sw));
    return data;
}

// The slot's socket as the monitor serves it: its own 11 11 commands answered here, the rest by the card.
class SlotOfCard {
public:
    explicit SlotOfCard(keysim::Card& card) {
        CUlvexSocketIns s;
        s.Init(kSlot);
        m_peer = std::make_unique<tokentest::KeyPeer>(s.GetSocketPath(), [&card, this](const tokentest::Bytes& c) {
            if (c.size() >= 3 && c[0] == 0x11 && c[1] == 0x11) {
                if (c[2] == 0x00) return withSw({0, 0, 0, 0}, 0x9000);
                return withSw({}, 0x9000);
            }
            return card.transmit(c);
        });
    }

private:
    std::unique_ptr<tokentest::KeyPeer> m_peer;
};

// The caller's login callback as the token library's login will be: its PIN verification, with
// the key's wrong-PIN and blocked codes reported as 0xE0110010 | n and 0xE0110010.
uint32_t loginOnKey(uint32_t slot, uint32_t userType, unsigned char* pin, uint32_t length) {
    uint32_t s;
    try {
        CUlvexSocketIns conn;
        CSlotAutoConnectAndLock scope(&conn, slot);
        _S_DEV_CONFIG config;
        conn.Ulvex_LoadConfig(&config, slot);
        s = static_cast<uint32_t>(conn.Ulvex_VerifyPin(&config, userType, pin, length));
    } catch (const QBX::CQbxException& e) {
        s = e.GetCode();
    }
    if ((s & 0xFFFFFFF0u) == 0xE0E063C0u) return 0xE0110010u | (s & 0xF);
    if (s == 0xE0E06983u) return 0xE0110010u;
    return s;
}

using Indicator = uint32_t (*)(void*, void*, void*, tagPADPARAM*);

class KeyPinTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        s_root = new j6test::LanguageRoot();
        for (const char* component : {"ulvex_ui", "J6PinPad", "J6PinPadLib"})
            ulvex::test::installBuild(s_root->path(), component);
        ulvex::test::makeDirs(ulvex::paths::tmpDir());
        s_pad = dlopen((ulvex::paths::installDir() + "/libJ6Pinpad_VARNO.so").c_str(), RTLD_LAZY | RTLD_LOCAL);
        ASSERT_NE(s_pad, nullptr) << dlerror();
        ulvex::ui::ensureApplication();
    }
    static void TearDownTestSuite() {
        if (s_pad) dlclose(s_pad);
        delete s_root;
    }
    uint32_t verify(keysim::Card& card, const char* typed, Script& script) {
        g_card = &card;
        SlotOfCard slot(card);
        auto indicator = reinterpret_cast<Indicator>(dlsym(s_pad, "Pinpad_Indicator"));
        tagPADPARAM p{};
        p.size = sizeof p;
        p.useType = 0x100001;  // verify
        p.userType = 2;
        p.slotId = kSlot;
        p.minPin = 6;
        p.maxPin = 20;
        p.triesLeft = 6;
        script.dialog("VerifyPin").type("_pinValue", typed).click("_done");
        script.start();
        uint32_t r = indicator(nullptr, reinterpret_cast<void*>(loginOnKey), nullptr, &p);
        EXPECT_FALSE(script.failed()) << script.error();
        const unsigned char zero[128] = {};
        EXPECT_EQ(std::memcmp(p.pin, zero, sizeof zero), 0);
        return r;
    }
    static j6test::LanguageRoot* s_root;
    static void* s_pad;
};
j6test::LanguageRoot* KeyPinTest::s_root = nullptr;
void* KeyPinTest::s_pad = nullptr;

}  // namespace

TEST_F(KeyPinTest, TypedPinLogsTheKeyIn) {
    keysim::Card card({});
    card.setButtonPolicy(keysim::ButtonPolicy::AutoPress);
    Script s;
    EXPECT_EQ(verify(card, "12345678", s), 0u);
    EXPECT_TRUE(card.pinVerified());
}

TEST_F(KeyPinTest, WrongPinEndsTheDialogWithTheTriesLeft) {
    keysim::Card card({});
    card.setButtonPolicy(keysim::ButtonPolicy::AutoPress);
    Script s;
    EXPECT_EQ(verify(card, "87654321", s), 0xE0110010u + 5);
    EXPECT_FALSE(card.pinVerified());
}

TEST_F(KeyPinTest, ButtonAnswersOfTheKey) {
    struct Case {
        keysim::ButtonPolicy policy;
        uint32_t result;
    };
    for (const auto& c : {Case{keysim::ButtonPolicy::AutoRefuse, 0xFFFFFF9C},
                          Case{keysim::ButtonPolicy::AutoTimeout, 0xE011000F}}) {
        keysim::Card card({});
        card.setButtonPolicy(c.policy);
        Script s;
        EXPECT_EQ(verify(card, "12345678", s), c.result);
        EXPECT_FALSE(card.pinVerified());
    }
}
