// The three PIN dialogs driven as a person uses them: typing, OK and Cancel, refused entries,
// removal of their key from another thread, the time-out, and wiping.
#include <QtTest/QTest>
#include <thread>

#include "ChangePinController.h"
#include "DialogTestSupport.h"
#include "InitDevController.h"
#include "UiFixture.h"
#include "VerifyPinController.h"
#include "platform/ui/CheckedFormat.h"
#include "platform/ui/driver/Driver.h"

using namespace ulvex::ui;
using driver::Script;
using PinDialogTest = UiTest;

namespace {
// Gives null for a widget that is not an Alert. The callers use the result unchecked, so they call
// it only in steps that follow dialog("alert").
Alert* asAlert(QWidget* w) { return qobject_cast<Alert*>(w); }
}  // namespace

// "12345" is one short of the minimum of 6, so the alert appears while the dialog stays open
// behind it. After OK the field is empty, and the six characters of "a1b2c9" are accepted.
TEST_F(PinDialogTest, VerifyRefusesAShortPinThenAcceptsAndWipesTheField) {
    VerifyPinController dialog;
    dialog.initParam(1033, 1, 20, 6, false, "");
    QString message, title;
    size_t buttons = 0;
    bool stillShown = false, emptied = false;
    Script script;
    script.dialog("VerifyPin").type("_pinValue", "12345").click("_done")
        .dialog("alert")
        .then([&](QWidget* w) {
            message = asAlert(w)->informativeText();
            title = asAlert(w)->messageText();
            buttons = asAlert(w)->buttons().size();
            stillShown = dialog.isVisible();
        })
        .click("OK")
        .dialog("VerifyPin")
        .then([&](QWidget* w) { emptied = fieldText(w, "_pinValue").isEmpty(); })
        .type("_pinValue", "a1b2c9").click("_done");
    script.start();
    EXPECT_EQ(dialog.runModalDialog(), PAD_DIALOG_OK);
    EXPECT_FALSE(script.failed()) << script.error();
    // The limits are passed to initParam() with the maximum first, 20 and then 6, but the message
    // shows them as "6-20".
    EXPECT_EQ(message, "The PIN must have 6-20 characters. Please enter it again.");
    EXPECT_EQ(title, loc("PAD_USE_TYPE_CHECKPIN", "1033"));
    EXPECT_EQ(buttons, 1u);
    EXPECT_TRUE(stillShown);
    EXPECT_TRUE(emptied);
    EXPECT_EQ(dialog.pin().str(), "a1b2c9");
    // After OK the field is already empty and only the dialog's own copy holds the PIN, until
    // ReleaseResource() clears that too.
    EXPECT_TRUE(fieldText(&dialog, "_pinValue").isEmpty());
    dialog.ReleaseResource();
    EXPECT_TRUE(dialog.pin().empty());
}

// The dialog is told to allow 64 characters, yet of the 26 typed only the first 20, "a" to "t",
// are kept.
TEST_F(PinDialogTest, VerifyNeverTakesMoreThanTwentyCharacters) {
    VerifyPinController dialog;
    dialog.initParam(1033, 1, 64, 6, false, "");
    Script script;
    script.dialog("VerifyPin").type("_pinValue", "abcdefghijklmnopqrstuvwxyz").click("_done");
    script.start();
    EXPECT_EQ(dialog.runModalDialog(), PAD_DIALOG_OK);
    EXPECT_EQ(dialog.pin().str(), "abcdefghijklmnopqrst");
}

TEST_F(PinDialogTest, VerifyShowsTheFlowsErrorTextOnceAndCancelGivesZero) {
    VerifyPinController dialog;
    dialog.initParam(1033, 1, 20, 6, false, "Wrong PIN, 3 tries left");
    QString shown;
    Script script;
    // The alert with the passed text comes before anything is typed; the dialog itself is used
    // only after that alert is answered.
    script.dialog("alert").then([&](QWidget* w) { shown = asAlert(w)->informativeText(); }).click("OK")
        .dialog("VerifyPin").type("_pinValue", "123456").click("_cancel");
    script.start();
    EXPECT_EQ(dialog.runModalDialog(), PAD_DIALOG_CANCEL);
    EXPECT_FALSE(script.failed()) << script.error();
    EXPECT_EQ(shown, "Wrong PIN, 3 tries left");
    EXPECT_TRUE(dialog.pin().empty());  // only OK keeps what was typed
}

// Each refused entry of the change dialog: its message, and where the focus goes afterwards.
TEST_F(PinDialogTest, ChangeRefusalsShowTheirMessageAndMoveTheFocus) {
    // One row per refusal: three entries to type, the message key, the field that has the focus
    // afterwards, whether the new and repeat fields end up empty, whether the message takes the
    // length range, and whether the alert has a Cancel button.
    const struct {
        const char *oldPin, *newPin, *repeat, *key, *focus;
        // Two rows share the "different PINs" message but not the result. The repeat "a1b2c3d5",
        // as long as the new PIN, is emptied, while the shorter "a1b2c3" is left in place. The
        // last two rows have the Cancel button, which the script uses to turn the weak PIN down.
        bool newEmptied, repeatEmptied, formatted, cancelButton;
    } cases[] = {
        {"12345", "a1b2c3d4", "a1b2c3d4", "DISP_INVALID_OLD_PIN_INPUT", "_oldPinValue", false, false, true, false},
        {"x9y8z7", "a1b2", "a1b2", "DISP_INVALID_NEW_PIN1_INPUT", "_newPinValue", false, false, true, false},
        {"x9y8z7", "a1b2c3d4", "a1b", "DISP_INVALID_NEW_PIN2_INPUT", "_repeatPinValue", false, false, true, false},
        {"x9y8z7", "a1b2c3d4", "a1b2c3d5", "DISP_INVALID_NEW_PIN_DIF_INPUT", "_repeatPinValue", false, true, true, false},
        {"x9y8z7", "a1b2c3d4", "a1b2c3", "DISP_INVALID_NEW_PIN_DIF_INPUT", "_repeatPinValue", false, false, true, false},
        {"a1b2c3d4", "a1b2c3d4", "a1b2c3d4", "DISP_INVALID_OLD_NEW_PIN_SAME", "_newPinValue", true, true, true, false},
        {"x9y8z7", "123456", "123456", "PAD_INPUT_PIN_STEP_INT", "_newPinValue", true, true, false, true},
        {"x9y8z7", "p@ssword", "p@ssword", "PAD_INPUT_PIN_COMMON", "_newPinValue", true, true, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        // A new dialog for each row keeps text and focus from one refusal out of the next.
        ChangePinController dialog;
        dialog.initParam(1033, 2, 20, 6, "");
        QString message, focused, newText, repeatText;
        size_t buttons = 0;
        Script script;
        script.dialog("ChangePin").type("_oldPinValue", c.oldPin).type("_newPinValue", c.newPin)
            .type("_repeatPinValue", c.repeat).click("_done")
            .dialog("alert")
            .then([&](QWidget* w) {
                message = asAlert(w)->informativeText();
                buttons = asAlert(w)->buttons().size();
            })
            .click(c.cancelButton ? "Cancel" : "OK")
            .dialog("ChangePin")
            .then([&](QWidget* w) {
                // With no focus widget the name stays empty, which fails the comparison below and
                // does not crash the script.
                focused = w->focusWidget() ? w->focusWidget()->objectName() : QString();
                newText = fieldText(w, "_newPinValue");
                repeatText = fieldText(w, "_repeatPinValue");
            })
            .click("_cancel");
        script.start();
        // Each row ends with Cancel in the dialog itself, so the result is the same for all; the
        // differences are in what the script recorded.
        EXPECT_EQ(dialog.runModalDialog(), PAD_DIALOG_CANCEL);
        EXPECT_FALSE(script.failed()) << script.error();
        // The first six messages hold a place for the range, filled here with "6-20" from the
        // limits 20 and 6. The last two are compared as they stand.
        const QString expected = c.formatted
            ? QString::fromStdString(formatText(HVRLocalized::localizedStringForKey(std::string(c.key), std::string("1033")), "6-20"))
            : loc(c.key, "1033");
        EXPECT_EQ(message, expected);
        EXPECT_EQ(buttons, c.cancelButton ? 2u : 1u);
        EXPECT_EQ(focused, c.focus);
        EXPECT_EQ(newText.isEmpty(), c.newEmptied);
        EXPECT_EQ(repeatText.isEmpty(), c.repeatEmptied);
    }
}

// The new PIN passes the checks of the refusal table: long enough, repeated exactly and different
// from the old one. OK empties the three fields, but both PINs stay readable from the dialog until
// ReleaseResource().
TEST_F(PinDialogTest, ChangeAcceptsGoodPinsAndKeepsThemUntilReleased) {
    ChangePinController dialog;
    dialog.initParam(2052, 2, 20, 6, "");
    Script script;
    script.dialog("ChangePin").type("_oldPinValue", "x9y8z7").type("_newPinValue", "k3j5h7g")
        .type("_repeatPinValue", "k3j5h7g").click("_done");
    script.start();
    EXPECT_EQ(dialog.runModalDialog(), PAD_DIALOG_OK);
    EXPECT_FALSE(script.failed()) << script.error();
    EXPECT_EQ(dialog.oldPin().str(), "x9y8z7");
    EXPECT_EQ(dialog.newPin().str(), "k3j5h7g");
    for (const char* f : {"_oldPinValue", "_newPinValue", "_repeatPinValue"}) EXPECT_TRUE(fieldText(&dialog, f).isEmpty()) << f;
    dialog.ReleaseResource();
    EXPECT_TRUE(dialog.oldPin().empty());
    EXPECT_TRUE(dialog.newPin().empty());
}

TEST_F(PinDialogTest, InitDevTitlesRulesAndSuccess) {
    {
        InitDevController dialog;
        // The flag after the language picks the title: true gives the set-PIN text here, false the
        // initialise text at the end of this test.
        dialog.initParam(1033, true, 3, 20, 6, false);
        EXPECT_EQ(dialog.windowTitle(), loc("STR_ID_SETPIN", "1033"));
        QString message;
        size_t buttons = 0;
        Script script;
        // "888888" is long enough and repeated correctly, so only the rule against one repeated
        // digit can refuse it.
        script.dialog("InitDev").type("_newPinValue", "888888").type("_repeatPinValue", "888888").click("_done")
            .dialog("alert")
            .then([&](QWidget* w) {
                message = asAlert(w)->informativeText();
                buttons = asAlert(w)->buttons().size();
            })
            .click("OK")
            .dialog("InitDev").type("_newPinValue", "m4n5b6v").type("_repeatPinValue", "m4n5b6v").click("_done");
        script.start();
        EXPECT_EQ(dialog.runModalDialog(), PAD_DIALOG_OK);
        EXPECT_FALSE(script.failed()) << script.error();
        EXPECT_EQ(message, loc("PAD_INPUT_PIN_SAME_INT", "1033"));
        // Only OK is offered, unlike the two-button alerts for weak PINs in the change dialog.
        EXPECT_EQ(buttons, 1u);
        EXPECT_EQ(dialog.newPin().str(), "m4n5b6v");
    }
    InitDevController dialog;
    dialog.initParam(1033, false, 3, 20, 6, false);
    EXPECT_EQ(dialog.windowTitle(), loc("PAD_USE_TYPE_INITDEV", "1033"));
}

// Removal of the dialog's key, posted from a device-event thread, ends each dialog with its
// result; the close runs on the dialog's own thread. Another slot's removal leaves it open.
TEST_F(PinDialogTest, KeyRemovalFromAnotherThreadEndsTheDialog) {
    // Types into the dialog's active field, posts the removal from another thread and returns the
    // dialog's result. No step clicks a button, so only the notification can end the run.
    auto run = [](PinDialog& dialog, const char* name, std::optional<UserInfo> info, bool otherSlotFirst) {
        std::thread::id closedOn;
        // A lambda connected without a context object runs on the thread that emits the signal, so
        // the stored id is that of the thread that closed the window.
        QObject::connect(&dialog, &Window::windowWillClose, [&] { closedOn = std::this_thread::get_id(); });
        bool openAfterOther = false;
        Script script;
        script.dialog(name).type(dialog.getActiveTextField()->objectName(), "abc");
        // Slot 99 belongs to none of these dialogs. The 50 ms pause gives a wrongly queued close
        // time to run before the dialog is checked for still being open.
        if (otherSlotFirst)
            script.then([&](QWidget*) { postFromThread("kDeviceRemoveWindowClose", slotInfo(99)); })
                .wait(50)
                .then([&](QWidget*) { openAfterOther = dialog.isVisible(); });
        script.then([&](QWidget*) { postFromThread("kDeviceRemoveWindowClose", info); });
        script.start();
        auto result = dialog.runModalDialog();
        EXPECT_FALSE(script.failed()) << script.error();
        EXPECT_EQ(closedOn, std::this_thread::get_id());
        if (otherSlotFirst) {
            EXPECT_TRUE(openAfterOther);
        }
        // The "abc" typed by the script must be gone after a removal as well, not only after OK.
        EXPECT_TRUE(dialog.getActiveTextField()->text().isEmpty());
        return result;
    };
    {
        VerifyPinController d;
        d.initParam(1033, 7, 20, 6, false, "");
        EXPECT_EQ(run(d, "VerifyPin", slotInfo(7), true), PAD_DIALOG_REMOVED);
    }
    {
        ChangePinController d;
        d.initParam(1033, 7, 20, 6, "");
        // For the same event the change dialog reports CANCEL, where the other two report REMOVED,
        // so its caller cannot tell a removal from a cancel by the result.
        EXPECT_EQ(run(d, "ChangePin", slotInfo(7), true), PAD_DIALOG_CANCEL);
    }
    {
        InitDevController d;
        d.initParam(1033, false, 7, 20, 6, false);
        // Builds the user information by hand under the "ULVEX_SOLTID" key. The cast makes the
        // stored number a uint32_t, where a plain 7 would be an int.
        EXPECT_EQ(run(d, "InitDev", UserInfo{{"ULVEX_SOLTID", static_cast<uint32_t>(7)}}, false), PAD_DIALOG_REMOVED);
    }
    {
        VerifyPinController d;  // without user information every PIN dialog closes
        d.initParam(1033, 5, 20, 6, false, "");
        EXPECT_EQ(run(d, "VerifyPin", std::nullopt, false), PAD_DIALOG_REMOVED);
    }
}

// The dialog must take notice of removals from initParam() on and remember one that comes before
// the run. There is no script, so a forgotten removal would leave the run without an end.
TEST_F(PinDialogTest, RemovalBeforeTheRunEndsItAtOnce) {
    VerifyPinController dialog;
    dialog.initParam(1033, 4, 20, 6, false, "");
    postFromThread("kDeviceRemoveWindowClose", slotInfo(4));
    EXPECT_EQ(dialog.runModalDialog(), PAD_DIALOG_REMOVED);
}

TEST_F(PinDialogTest, TimeOutOnlyOnOldSystems) {
    ScopedSetting timeout("PINPAD_PIN_TIMEOUT_MS", "100");
    {
        // Lasts for the inner block only, so both dialogs in it see 10.7.5 and the one after it
        // sees 10.8. No script runs here; the time-out alone has to end them.
        ScopedSetting version("SYSTEM_VERSION", "10.7.5");
        VerifyPinController verify;
        verify.initParam(1033, 1, 20, 6, true, "");
        EXPECT_EQ(verify.runModalDialog(), PAD_DIALOG_TIMEOUT);
        InitDevController init;
        init.initParam(1033, false, 1, 20, 6, true);
        EXPECT_EQ(init.runModalDialog(), PAD_DIALOG_TIMEOUT);
    }
    ScopedSetting version("SYSTEM_VERSION", "10.8");
    VerifyPinController verify;
    verify.initParam(1033, 1, 20, 6, true, "");
    Script script;
    // Waits three times the 100 ms time-out before the click. The CANCEL result then shows that
    // the dialog was still open and that no time-out applies from 10.8 on.
    script.dialog("VerifyPin").wait(300).click("_cancel");
    script.start();
    EXPECT_EQ(verify.runModalDialog(), PAD_DIALOG_CANCEL);
}
