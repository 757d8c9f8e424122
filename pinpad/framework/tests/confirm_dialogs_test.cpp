// The two confirmation dialogs: polling the key through the callback, the time-out, texts by
// use type, pictures by language, and the signature details.
#include <QtTest/QTest>
#include <atomic>

#include "ConfirmController.h"
#include "ConfirmSignatureInfoController.h"
#include "DialogTestSupport.h"
#include "UiFixture.h"
#include "TestRoot.h"
#include "platform/ui/driver/Driver.h"

using namespace ulvex::ui;
using driver::Script;

namespace {
// Shared by the callbacks and the tests. SetUp() resets the call count, the number of waits and
// the answer; the recorded arguments keep the values of the last call.
std::atomic<int> g_calls{0};
int g_waitsBeforeAnswer = 0;
uint32_t g_answer = 0;
uint8_t g_firstByte = 0, g_otherBytes = 0;
uint32_t g_lengthSeen = 0, g_fontLenSeen = 0;
uint8_t g_fpkSeen = 0;
int8_t g_utf8Seen = 0;

// Plays a key that answers late. The count is compared before it is raised, so with 3 waits calls
// 1 to 3 return ULVEX_WAIT_BUTTON and call 4 returns g_answer. The bytes after the first are OR-ed
// together, so g_otherBytes is zero only if all 127 are.
uint32_t countingCallback(uint32_t socketID, uint8_t* buffer, uint32_t length) {
    EXPECT_EQ(socketID, 77u);
    EXPECT_EQ(length, 128u);
    g_firstByte = buffer[0];
    g_otherBytes = 0;
    for (int i = 1; i < 128; i++) g_otherBytes |= buffer[i];
    return g_calls++ < g_waitsBeforeAnswer ? ULVEX_WAIT_BUTTON : g_answer;
}

// Records the signature arguments, then leaves the waiting and answering to countingCallback(). It
// reads through dwInsRecvLen, so the dialog has to pass a valid pointer there.
uint32_t signCallback(uint32_t socketID, uint8_t* buffer, uint32_t length, uint8_t FPKVer, int8_t bIsUTF8,
                      uint8_t*, uint32_t* dwInsRecvLen, uint8_t*, uint32_t dwFontMapLen) {
    g_fpkSeen = FPKVer;
    g_utf8Seen = bIsUTF8;
    g_lengthSeen = *dwInsRecvLen;
    g_fontLenSeen = dwFontMapLen;
    return countingCallback(socketID, buffer, length);
}

class ConfirmTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        g_calls = 0;
        g_waitsBeforeAnswer = 3;
        g_answer = 0;
    }
    // As members, these settings are in force before SetUp() runs and are restored when the
    // fixture is destroyed. A test can override one with a local ScopedSetting, which puts the 20
    // ms back at the end of its scope.
    ScopedSetting m_poll{"PINPAD_CONFIRM_POLL_MS", "20"};
    ScopedSetting m_signPoll{"PINPAD_SIGN_POLL_MS", "20"};
};
}  // namespace

TEST_F(ConfirmTest, PollsUntilTheKeyAnswers) {
    ConfirmController dialog;
    dialog.initParam(1033, countingCallback, 1, 77, 4, false, 1, ULVEX_WAIT_BUTTON, false, 5);
    EXPECT_EQ(dialog.runModalDialog(), 0u);
    EXPECT_EQ(g_calls, 4);
    EXPECT_EQ(dialog.fnCallBackReturn(), 0u);
    EXPECT_EQ(g_firstByte, 1);
    EXPECT_EQ(g_otherBytes, 0);

    // Without this reset the count would still be 4, past the 3 waits, and the second dialog would
    // get its answer at the first poll.
    g_calls = 0;
    g_answer = 0xA0120008;  // key lost: passed on unchanged
    ConfirmController again;
    again.initParam(1033, countingCallback, 1, 77, 4, false, 1, ULVEX_WAIT_BUTTON, false, 5);
    EXPECT_EQ(again.runModalDialog(), 0xA0120008u);
}

TEST_F(ConfirmTest, ClosedBeforeTheFirstPollReportsNoAnswer) {
    // With five seconds between polls, the script closes the window before the callback is first
    // called. The script has to be started before runModalDialog(), which blocks until the dialog
    // ends.
    ScopedSetting slow("PINPAD_CONFIRM_POLL_MS", "5000");
    ConfirmController dialog;
    dialog.initParam(1033, countingCallback, 1, 77, 4, false, 1, ULVEX_WAIT_BUTTON, false, 5);
    Script script;
    script.dialog("Confirm").then([](QWidget* w) { w->close(); });
    script.start();
    dialog.runModalDialog();
    EXPECT_EQ(dialog.fnCallBackReturn(), PAD_NO_ANSWER);
    EXPECT_EQ(g_calls, 0);
}

TEST_F(ConfirmTest, TimeOutOnlyOnOldSystems) {
    // A million waits at 20 ms last more than five hours, so in the first part only the 150 ms
    // time-out can end the dialogs.
    g_waitsBeforeAnswer = 1000000;
    ScopedSetting t1("PINPAD_CONFIRM_TIMEOUT_MS", "150"), t2("PINPAD_SIGN_TIMEOUT_MS", "150");
    {
        ScopedSetting version("SYSTEM_VERSION", "10.7.5");
        ConfirmController plain;
        plain.initParam(1033, countingCallback, 1, 77, 4, false, 1, ULVEX_WAIT_BUTTON, true, 5);
        // The two dialogs report a time-out differently: this one returns PAD_DIALOG_TIMEOUT and
        // gives ULVEX_KEY_TIMEOUT only through fnCallBackReturn(), while the signature dialog
        // gives ULVEX_KEY_TIMEOUT both ways.
        EXPECT_EQ(plain.runModalDialog(), PAD_DIALOG_TIMEOUT);
        EXPECT_EQ(plain.fnCallBackReturn(), ULVEX_KEY_TIMEOUT);
        ConfirmSignatureInfoController sign;
        sign.initParam(1033, signCallback, 1, 77, 1, ULVEX_WAIT_BUTTON, {}, true, 2, 1, nullptr, 0, nullptr, 0);
        EXPECT_EQ(sign.runModalDialog(), ULVEX_KEY_TIMEOUT);
        EXPECT_EQ(sign.fnCallBackReturn(), ULVEX_KEY_TIMEOUT);
    }
    g_calls = 0;
    g_waitsBeforeAnswer = 20;  // about 400 ms, well past the time-out
    // The version setting ended with the block above, so the same arguments now arm no time-out:
    // the dialog outlasts the 150 ms, and 20 waits plus the answer make 21 calls.
    ConfirmController plain;
    plain.initParam(1033, countingCallback, 1, 77, 4, false, 1, ULVEX_WAIT_BUTTON, true, 5);
    EXPECT_EQ(plain.runModalDialog(), 0u);
    EXPECT_EQ(g_calls, 21);
}

// The title and _info02 carry the same text, chosen by use type; for type 5 the faultPin flag also
// decides, giving STR_ID_SETPIN when set and PAD_DEV_CHANGE_OLD when not. Type 13 has no text of
// its own, so only its unchanged title is checked.
TEST_F(ConfirmTest, TextsFollowTheUseTypeAndPicturesTheLanguage) {
    const struct {
        uint32_t useType;
        bool faultPin;
        const char* key;  // null: the window's own title stays
    } cases[] = {{4, false, "PAD_DEV_LOGIN"},          {5, true, "STR_ID_SETPIN"},
                 {5, false, "PAD_DEV_CHANGE_OLD"},     {14, true, "STR_ID_SETPIN"},
                 {10, false, "PAD_DEV_DEL_COS_PRIKEY"}, {11, false, "PAD_USE_TYPE_INITDEV"},
                 {12, false, "PAD_USE_TYPE_INITDEV"},   {13, false, nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.useType);
        ConfirmController dialog;
        dialog.initParam(1028, countingCallback, 1, 77, c.useType, c.faultPin, 1, ULVEX_WAIT_BUTTON, false, 5);
        const QString expected = c.key ? loc(c.key, "1028") : QString("Confirm");
        EXPECT_EQ(dialog.windowTitle(), expected);
        if (c.key) {
            EXPECT_EQ(child<QLabel>(&dialog, "_info02")->text(), expected);
        }
        EXPECT_EQ(child<QLabel>(&dialog, "_info01")->text(), loc("PAD_DEV_OK_CANCEL", "1028"));
    }
    for (int lcid : {2052, 1028, 1033}) {
        ConfirmController dialog;
        dialog.initParam(lcid, countingCallback, 1, 77, 4, false, 1, ULVEX_WAIT_BUTTON, false, 5);
        // The dialog is never shown here, so isVisible() would be false for both pictures;
        // isHidden() tells which one was hidden explicitly.
        EXPECT_EQ(!child<QLabel>(&dialog, "_image_EN")->isHidden(), lcid == 1033) << lcid;
        EXPECT_EQ(!child<QLabel>(&dialog, "_image_CN")->isHidden(), lcid != 1033) << lcid;
    }
}

TEST_F(ConfirmTest, SignatureDetailsWarningAndPassThrough) {
    std::vector<CSPInfo> rows = {{false, "Payee", "Smith &amp; Sons &lt;Ltd&gt;"},
                                 {true, "Amount", "1,000.00"},
                                 {false, "Note", "say &quot;hi&quot; &apos;now&apos;"}};
    // The value holds a backslash and an "n", not a line break; the label is expected to show a
    // real one. It is set before initParam() because the label is read straight after that call.
    HVRLocalized::SetValue(std::string("Check the payee.\\nThen press the button."), std::string("WarningMsg"), true);

    ConfirmSignatureInfoController dialog;
    dialog.initParam(1033, signCallback, 1, 77, 1, ULVEX_WAIT_BUTTON, rows, false, 9, 1, nullptr, 321, nullptr, 55);
    EXPECT_EQ(dialog.windowTitle(), loc("PAD_DISPLAY_SIGN_CAPTION", "1033"));
    EXPECT_EQ(child<QLabel>(&dialog, "_info")->text(), "Check the payee.\nThen press the button.");
    ASSERT_EQ(dialog.numberOfRows(), 3);
    EXPECT_EQ(dialog.objectValue("name", 0), "Payee:");
    EXPECT_EQ(dialog.objectValue("value", 0), "Smith & Sons <Ltd>");
    EXPECT_EQ(dialog.objectValue("value", 2), "say \"hi\" 'now'");
    // One font object serves both calls: row 1, whose flag is true, turns it bold, and row 0 has
    // to turn bold off again. A handler that only ever set bold would fail the second check.
    QFont font = dialog.font();
    dialog.willDisplayCell(font, "value", 1);
    EXPECT_TRUE(font.bold());
    dialog.willDisplayCell(font, "value", 0);
    EXPECT_FALSE(font.bold());
    EXPECT_FALSE(dialog.shouldSelectRow(0));
    // A value too long for its column wraps onto more lines: its row grows; short rows do not.
    auto* table = child<TableView>(&dialog, "_tableView");
    EXPECT_EQ(dialog.heightOfRow(1), table->defaultRowHeight());
    // 300 characters replace the short amount, and the height is asked for again without a reload,
    // so it has to come from the current text.
    dialog.setObjectValue(QString("word ").repeated(60), "value", 1);
    EXPECT_GT(dialog.heightOfRow(1), 2 * table->defaultRowHeight());

    EXPECT_EQ(dialog.runModalDialog(), 0u);
    // The values 9, 1, 321 and 55 given to initParam() have to reach the callback unchanged.
    EXPECT_EQ(g_fpkSeen, 9);
    EXPECT_EQ(g_utf8Seen, 1);
    EXPECT_EQ(g_lengthSeen, 321u);
    EXPECT_EQ(g_fontLenSeen, 55u);
}

TEST_F(ConfirmTest, SignatureWithoutWarningShowsThePrompt) {
    for (const char* prefsText : {"", "not a property list"}) {
        // The file has to be in place before the dialog is set up. Preferences that cannot be
        // parsed must not break the dialog: it falls back to the ordinary prompt, and the empty
        // list gives no rows.
        if (*prefsText) ulvex::test::writeFile(m_root->userPrefs(), prefsText);
        ConfirmSignatureInfoController dialog;
        dialog.initParam(2052, signCallback, 1, 77, 1, ULVEX_WAIT_BUTTON, {}, false, 0, 0, nullptr, 0, nullptr, 0);
        EXPECT_EQ(child<QLabel>(&dialog, "_info")->text(), loc("PAD_DEV_OK_CANCEL", "2052"));
        EXPECT_EQ(dialog.numberOfRows(), 0);
    }
}
