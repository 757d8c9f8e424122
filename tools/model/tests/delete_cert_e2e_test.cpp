// Deleting a container's objects from the tools app on simulated keys: the PIN dialog of the
// installed PIN pad first (answered, cancelled, the key pulled), in the key's language; a whole
// container; one damaged usage cleared beside the other usage's valid certificate.
#include <gtest/gtest.h>

// The base library's headers before Qt's, whose keywords they would otherwise meet.
#include "ModelStack.h"
#include "CUlvexTokenManager.h"

#include <QTest>
#include <QWidget>
#include <functional>

#include "platform/ui/Application.h"
#include "platform/ui/NotificationCenter.h"
#include "platform/ui/driver/Driver.h"
#include "token/P11Token.h"

namespace {

using toolse2e::stack;
using ulvex::test::KeyAlgorithm;
using ulvex::test::PluggedKey;
using ulvex::ui::NotificationCenter;
using ulvex::ui::UserInfo;
using ulvex::ui::driver::Script;
using UlvexTools::CUlvexTokenItem;
using UlvexTools::CUlvexTokenManager;

struct DeleteCert : ::testing::Test {
    void SetUp() override { ulvex::ui::ensureApplication(); }
    void TearDown() override { EXPECT_TRUE(stack().unplugAll()); }

    // A provisioned key and the manager's item for it.
    ulvex::test::ProvisionedKey Enrolled(PluggedKey& key) {
        key = stack().plug();
        EXPECT_NE(key.slot, 0u);
        return ulvex::test::provision(stack(), key, KeyAlgorithm::Rsa2048);
    }
    CUlvexTokenItem* Item(uint32_t slot) {
        manager.LoadTokenListWithSlotID_QELB(slot);
        return manager.LookupTokenItem(slot);
    }
    // The PIN dialog answered with the user PIN.
    static void AnswerPin(Script& script, const char* pin = "12345678") {
        script.dialog("VerifyPin").type("_pinValue", pin).click("_done");
        script.start(20000);
    }

    CUlvexTokenManager manager;
};

TEST_F(DeleteCert, UsageZeroDeletesTheWholeContainerAfterOnePinEntry) {
    PluggedKey key;
    const auto p = Enrolled(key);
    CUlvexTokenItem* item = Item(key.slot);
    ASSERT_EQ(item->GetCertNum(), 1u);
    Script script;
    AnswerPin(script);
    EXPECT_EQ(item->DeleteCert(p.container.c_str(), key.slot, 0), 0u);
    EXPECT_TRUE(script.finished()) << script.error();
    EXPECT_FALSE(script.failed()) << script.error();

    toolse2e::Owner owner(key.slot);
    unsigned char buffer[512];
    tag_H_DATA names{buffer, sizeof buffer};
    ASSERT_EQ(owner.p11().EnumNames(names), CKR_OK);
    EXPECT_EQ(names.length, 0u) << "not even the container's name is left";
    EXPECT_EQ(Item(key.slot)->GetCertNum(), 0u);
}

TEST_F(DeleteCert, ClearingADamagedUsageKeepsTheOtherUsagesCertificate) {
    PluggedKey key;
    const auto p = Enrolled(key);
    {
        // The exchange pair of the container lost its public key and never had a certificate:
        // only the signing usage has a public key to find.
        toolse2e::Owner owner(key.slot);
        const tag_H_DATA name = toolse2e::Name(p.container);
        ASSERT_EQ(owner.p11().GenerateKeyPair(name, 1, 1024, nullptr, nullptr), CKR_OK);
        ASSERT_EQ(owner.p11().DeleteKeyPair(name, 1, false), CKR_OK);
        ASSERT_EQ(owner.p11().GetPubKeyInfo(name, 1, nullptr, nullptr), CKR_DATA_INVALID);
        uint8_t index = 0;
        ASSERT_EQ(owner.p11().GetKeyPairId(name, 1, &index), CKR_OK);
    }
    CUlvexTokenItem* item = Item(key.slot);
    Script script;
    AnswerPin(script);
    EXPECT_EQ(item->DeleteCert(p.container.c_str(), key.slot, 1), 0u);
    EXPECT_FALSE(script.failed()) << script.error();

    toolse2e::Owner owner(key.slot);
    const tag_H_DATA name = toolse2e::Name(p.container);
    uint8_t index = 0;
    EXPECT_EQ(owner.p11().GetKeyPairId(name, 1, &index), CKR_DATA_INVALID) << "the damaged pair is gone";
    std::vector<unsigned char> der;
    ASSERT_EQ(toolse2e::SigningCert(owner.p11(), p.container, &der), CKR_OK) << "the signing certificate stays";
    EXPECT_EQ(der, p.certificate);
    EXPECT_EQ(owner.p11().GetPubKeyInfo(name, 2, nullptr, nullptr), CKR_OK);
    EXPECT_EQ(owner.p11().GetKeyPairId(name, 2, &index), CKR_OK);
    const CUlvexTokenItem* after = Item(key.slot);
    ASSERT_EQ(after->GetCertNum(), 1u);
    EXPECT_EQ(after->GetCertItem(1)->m_cert, p.certificate);
    EXPECT_EQ(after->GetTokenInfo()->needClear, 0);
}

// The PIN comes first wherever the container holds a key, even a private key that lost its
// public key (the key deletes private keys only after the PIN); a container without keys goes
// without one.
TEST_F(DeleteCert, PinOnlyWhereTheContainerHoldsAKey) {
    const struct {
        const char* what;
        bool dropPrivateKey;
        bool pinAsked;
    } cases[] = {{"private key without its public key", false, true}, {"certificate alone", true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PluggedKey key;
        const auto p = Enrolled(key);
        {
            toolse2e::Owner owner(key.slot);
            ASSERT_EQ(owner.p11().DeleteKeyPair(toolse2e::Name(p.container), 2, c.dropPrivateKey), CKR_OK);
        }
        bool asked = false;
        Script script;
        script.dialog("VerifyPin").then([&](QWidget*) { asked = true; }).type("_pinValue", "12345678").click("_done");
        script.start(c.pinAsked ? 20000 : 1500);
        EXPECT_EQ(Item(key.slot)->DeleteCert(p.container.c_str(), key.slot, 0), 0u);
        if (!c.pinAsked) QTest::qWait(1700);
        EXPECT_EQ(asked, c.pinAsked);
        EXPECT_EQ(Item(key.slot)->GetCertNum(), 0u);
        toolse2e::Owner owner(key.slot);
        EXPECT_EQ(toolse2e::SigningCert(owner.p11(), p.container), CKR_DATA_INVALID) << "the container is gone";
        EXPECT_TRUE(stack().unplugAll());
    }
}

TEST_F(DeleteCert, PinDialogOutcomes) {
    constexpr uint32_t kWrongPin = 0xE0110010u;
    struct Case {
        const char* what;
        std::function<void(Script&, const PluggedKey&)> answer;
        uint32_t want;
    };
    const Case cases[] = {
        {"cancelled", [](Script& s, const PluggedKey&) { s.dialog("VerifyPin").click("_cancel"); }, 22},
        // The key is pulled and the main window, which follows the device events, tells its
        // dialogs of that key to close.
        {"key pulled",
         [](Script& s, const PluggedKey& k) {
             s.dialog("VerifyPin").then([k](QWidget*) {
                 EXPECT_TRUE(stack().unplug(k));
                 NotificationCenter::defaultCenter().post("kDeviceRemoveWindowClose", nullptr,
                                                          UserInfo{{"ULVEX_SOLTID", k.slot}});
             });
         },
         15},
        // A wrong PIN ends the dialog with the tries left (one fewer than the key had).
        {"wrong PIN", [](Script& s, const PluggedKey&) { s.dialog("VerifyPin").type("_pinValue", "87654321").click("_done"); },
         kWrongPin},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PluggedKey key;
        const auto p = Enrolled(key);
        CUlvexTokenItem* item = Item(key.slot);
        ASSERT_NE(item, nullptr);
        Script script;
        c.answer(script, key);
        script.start(20000);
        const uint8_t tries = item->GetTokenInfo()->userPinInfo[2];
        ASSERT_GT(tries, 1);
        const uint32_t want = c.want == kWrongPin ? kWrongPin + tries - 1 : c.want;
        EXPECT_EQ(item->DeleteCert(p.container.c_str(), key.slot, 0), want);
        EXPECT_FALSE(script.failed()) << script.error();
        if (c.want != 15) {
            toolse2e::Owner owner(key.slot);
            EXPECT_EQ(toolse2e::SigningCert(owner.p11(), p.container), CKR_OK) << "nothing was deleted";
        }
        EXPECT_TRUE(stack().unplugAll());
    }
}

TEST_F(DeleteCert, PinDialogSpeaksTheKeysLanguage) {
    PluggedKey key;
    Enrolled(key);
    CUlvexTokenItem* item = Item(key.slot);
    const std::pair<uint16_t, QString> languages[] = {
        {0, QStringLiteral("验证PIN码")}, {1, QStringLiteral("Verify PIN")}, {2, QStringLiteral("驗證PIN碼")}};
    for (const auto& [index, title] : languages) {
        _S_DEV_CONFIG config = *item->GetTokenInfo();
        config.language = index;
        QString shown;
        Script script;
        script.dialog("VerifyPin").then([&](QWidget* w) { shown = w->windowTitle(); }).click("_cancel");
        script.start(20000);
        EXPECT_EQ(item->X_InputPasswd(key.slot, config), 22u);
        EXPECT_EQ(shown, title) << "language index " << index;
    }
}

}  // namespace
