// The main window's PIN actions through the installed PIN pad's dialogs: the change-PIN button's
// mode follows the selected key; verify (right, wrong, cancelled), change, set a first PIN, and a
// blocked key refused before any dialog; each with its message.
#include <gtest/gtest.h>

#include "MainWindowStack.h"

#include <QTest>

#include "platform/ui/driver/Driver.h"
#include "token/P11Token.h"

namespace {

using namespace mainwindow_e2e;
using ulvex::ui::driver::Script;
using UlvexTools::ChangePinMode;

struct PinActions : WindowTest {
    // Runs the action behind button with the script answering its dialogs; the message shown.
    static QString Run(Window& w, const char* button, Script& script) {
        script.start(20000);
        w.Click(button);
        EXPECT_TRUE(QTest::qWaitFor([&] { return script.finished(); }, 20000));
        EXPECT_FALSE(script.failed()) << script.error();
        return MessageText();
    }
    static QString Joined(Window& w, const char* a, const char* b, const char* blank = " ") {
        return Text(a, w->lang()) + blank + Text(b, w->lang());
    }
    static uint8_t TriesLeft(uint32_t slot) {
        _S_DEV_CONFIG config{};
        EXPECT_EQ(P11_TOKEN_GetTokenInfo(slot, nullptr, &config), 0u);
        return config.userPinInfo[2];
    }
};

TEST_F(PinActions, VerifyChangeAndSetThroughThePinPad) {
    Key plain = PlugKey({});
    Key fresh = PlugKey({}, false);
    Window w;
    ASSERT_TRUE(w.WaitForKeys(2));

    // The mode is the selected key's, whichever position it has.
    ASSERT_TRUE(w.SelectKey(fresh.slot()));
    EXPECT_EQ(w->changePinMode(), ChangePinMode::Set);
    EXPECT_EQ(w.Caption("mBtnChangePin"), Text("STR_ID_SETPIN", w->lang()));
    ASSERT_TRUE(w.SelectKey(plain.slot()));
    EXPECT_EQ(w->changePinMode(), ChangePinMode::Change);
    EXPECT_EQ(w.Caption("mBtnChangePin"), Text("STR_ID_CHANGEPIN", w->lang()));

    {
        Script s;
        s.dialog("VerifyPin").type("_pinValue", "12345678").click("_done");
        EXPECT_EQ(Run(w, "mBtnVerifyPin", s), Joined(w, "STR_ID_VERIFYPIN", "STR_ID_SUCCESS"));
    }
    const uint8_t tries = TriesLeft(plain.slot());
    ASSERT_TRUE(w.WaitForKeys(2));
    ASSERT_TRUE(w.SelectKey(plain.slot()));
    {
        // A wrong PIN ends the dialog at once; the key is loaded again with one try fewer.
        Script s;
        s.dialog("VerifyPin").type("_pinValue", "87654321").click("_done");
        EXPECT_EQ(Run(w, "mBtnVerifyPin", s), Joined(w, "STR_ID_VERIFYPIN", "STR_ID_FAIL"));
        ASSERT_TRUE(w.WaitForKeys(2));
        EXPECT_EQ(UlvexTools::FindKey(*w->tokenList(), plain.slot())->triesLeft(), tries - 1);
    }
    CloseMessage();
    ASSERT_TRUE(w.SelectKey(plain.slot()));
    {
        Script s;
        s.dialog("ChangePin")
            .type("_oldPinValue", "12345678")
            .type("_newPinValue", "36925814")
            .type("_repeatPinValue", "36925814")
            .click("_done");
        EXPECT_EQ(Run(w, "mBtnChangePin", s), Joined(w, "STR_ID_CHANGEPIN", "STR_ID_SUCCESS", ""));
    }
    unsigned char pin[] = "36925814";
    EXPECT_EQ(P11_TOKEN_Login(plain.slot(), 2, pin, 8), 0u) << "the new PIN logs in";
    ASSERT_TRUE(w.WaitForKeys(2));

    // Setting the first PIN switches the button to change at once and after the reload.
    ASSERT_TRUE(w.SelectKey(fresh.slot()));
    {
        Script s;
        s.dialog("InitDev").type("_newPinValue", "25814736").type("_repeatPinValue", "25814736").click("_done");
        EXPECT_EQ(Run(w, "mBtnChangePin", s), Joined(w, "STR_ID_SETPIN", "STR_ID_SUCCESS"));
        EXPECT_EQ(w->changePinMode(), ChangePinMode::Change);
    }
    ASSERT_TRUE(w.WaitForKeys(2));
    ASSERT_TRUE(w.SelectKey(fresh.slot()));
    EXPECT_EQ(w->changePinMode(), ChangePinMode::Change);
    unsigned char first[] = "25814736";
    EXPECT_EQ(P11_TOKEN_Login(fresh.slot(), 2, first, 8), 0u);
}

TEST_F(PinActions, CancelledAndBlocked) {
    Key key = PlugKey({});
    Window w;
    ASSERT_TRUE(w.WaitForKeys(1));
    {
        Script s;
        s.dialog("ChangePin").click("_cancel");
        EXPECT_EQ(Run(w, "mBtnChangePin", s), "") << "a cancelled change shows nothing";
    }
    // The key's PIN is blocked from another program's wrong logins.
    unsigned char wrong[] = "99999999";
    for (int i = 0; i < 20 && TriesLeft(key.slot()) > 0; ++i) P11_TOKEN_Login(key.slot(), 2, wrong, 8);
    ASSERT_EQ(TriesLeft(key.slot()), 0);
    w.Click("mBtnRefresh");
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->pendingLoads() == 0 && w->tokenList() &&
                                             !w->tokenList()->empty() && w->tokenList()->front().triesLeft() == 0; },
                                20000));
    ASSERT_TRUE(w.WaitForKeys(1));
    bool asked = false;
    Script s;
    s.dialog("VerifyPin").then([&](QWidget*) { asked = true; }).click("_cancel");
    s.start(1500);
    w.Click("mBtnVerifyPin");
    EXPECT_EQ(MessageText(), Text("PinBlocked", w->lang()));
    QTest::qWait(1700);
    EXPECT_FALSE(asked) << "no PIN dialog for a blocked key";
}

}  // namespace
