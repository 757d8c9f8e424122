// The modal dialogs driven as a person uses them: what each shows, how each ends, and what it
// hands back.
#include <QApplication>
#include <QtTest/QTest>
#include <thread>

#include "ChangeLabelController.h"
#include "DeleteCertWarningWindowController.h"
#include "OpenWebWindowController.h"
#include "ToolsDialogTest.h"
#include "ViewCertWindowController.h"
#include "ViewKeyInfoController.h"
#include "platform/ui/NotificationCenter.h"
#include "platform/ui/TextField.h"

using ulvex::ui::driver::Script;
using DialogTest = ToolsDialogTest;

namespace {
// Closes the current window by its close box.
void closeBox(QWidget* w) { w->close(); }
}  // namespace

// Each round ends the dialog another way: OK has to make runModalDialog return 1, the close box 0,
// and after both the dialog has to be hidden.
TEST_F(DialogTest, CertificateDetailsShowTheValuesAndEndByOkOrCloseBox) {
    for (bool ok : {true, false}) {
        SCOPED_TRACE(ok ? "OK" : "close box");
        UlvexTools::ViewCertWindowController dialog;
        std::string subject = "Holder", issuer = "Test CA", dn = "c=CN,o=Bank,cn=Holder";
        dialog.initParam("1033", subject, issuer, "2024-01-01 08:00:00", "2025-01-01 08:00:00", dn);
        subject.assign("changed after");  // the dialog keeps its own copies
        dn.clear();
        Script script;
        script.dialog("ViewCertWindowController").then([&](QWidget* w) {
            EXPECT_EQ(labelText(w, "_Value_IssureTime"), "Test CA");
            EXPECT_EQ(labelText(w, "_Value_Ower"), "Holder");
            EXPECT_EQ(labelText(w, "_Value_CertID"), "c=CN,o=Bank,cn=Holder");
            EXPECT_EQ(labelText(w, "_Value_StartTime"), "2024-01-01 08:00:00");
            EXPECT_EQ(labelText(w, "_Value_EndTime"), "2025-01-01 08:00:00");
            EXPECT_EQ(labelText(w, "_title_CertID"), loc("STD_ID_CLISR_CERTID", "1033"));
        });
        // The last step must close the dialog, because runModalDialog below does not return while
        // the dialog is open.
        if (ok) script.click("_done");
        else script.then(closeBox);
        // Started before the modal run, since that run blocks this thread and the steps have to
        // happen while it does.
        script.start();
        EXPECT_EQ(dialog.runModalDialog(), ok ? 1u : 0u);
        EXPECT_SCRIPT_OK(script);
        EXPECT_FALSE(dialog.isVisible());
    }
}

// The limit counts characters, not bytes: the ten Chinese characters take 30 bytes in UTF-8 and
// still come back whole, while the eleventh Latin letter is dropped.
TEST_F(DialogTest, ChangeLabelTakesTenCharactersAndChineseText) {
    const struct {
        const char* name;
        QString typed;
        std::string expected;
    } cases[] = {
        {"an eleventh letter is cut off", "ABCDEFGHIJK", "ABCDEFGHIJ"},
        {"ten Chinese characters", QString::fromUtf8("一二三四五六七八九十"), "一二三四五六七八九十"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UlvexTools::ChangeLabelController dialog;
        std::string current = "VARNO";
        dialog.initParam("2052", 3, current);
        // Changing the caller's string after initParam shows that the dialog kept a copy; both the
        // field and defautLabel() must still say VARNO.
        current = "other";
        QString shown;
        Script script;
        script.dialog("ChangeLabel")
            .then([&](QWidget* w) {
                auto* field = child<ulvex::ui::TextField>(w, "_labelValue");
                shown = field->text();
                // With everything selected, the first character typed replaces the old label.
                // Without this the five letters of VARNO would use up half of the ten places.
                field->selectAll();
                // Typed key by key, as a person does; Chinese arrives as committed input-method text.
                for (QChar ch : c.typed) {
                    // keyClicks turns a character into a key code, which works for ASCII; anything
                    // from 0x80 up is inserted as text instead, still one character at a time, so
                    // the length limit applies at every step.
                    if (ch.unicode() < 0x80) QTest::keyClicks(field, QString(ch));
                    else field->insertText(QString(ch));
                }
            })
            .click("_done");
        script.start();
        EXPECT_EQ(dialog.runModalDialog(), 1u);
        EXPECT_SCRIPT_OK(script);
        EXPECT_EQ(shown, "VARNO");
        // defautLabel() keeps the label passed in even after OK; the new text comes from label().
        EXPECT_EQ(dialog.defautLabel(), "VARNO");
        EXPECT_EQ(dialog.slotID(), 3u);
        // ASSERT rather than EXPECT, because the next line dereferences the optional.
        ASSERT_TRUE(dialog.label().has_value());
        EXPECT_EQ(*dialog.label(), c.expected);
    }
}

// OK on an empty field must not end the run, so the script needs a second click, on Cancel, to get
// out.
TEST_F(DialogTest, ChangeLabelStaysOpenOnAnEmptyFieldAndCancelLeavesTheLabelUnset) {
    UlvexTools::ChangeLabelController dialog;
    dialog.initParam("1033", 1, "Old");
    // Starts as false, so it turns true only if the step after OK ran and found the window still
    // visible.
    bool stillShown = false;
    Script script;
    // The wait of 50 ms after OK gives a closing that was merely queued time to take effect before
    // visibility is read.
    script.dialog("ChangeLabel")
        .then([](QWidget* w) { child<QLineEdit>(w, "_labelValue")->clear(); })
        .click("_done")
        .wait(50)
        .then([&](QWidget* w) { stillShown = w->isVisible(); })
        .click("_cancel");
    script.start();
    // The 0 tells that Cancel ended the run; an accepted OK would have given 1.
    EXPECT_EQ(dialog.runModalDialog(), 0u);
    EXPECT_SCRIPT_OK(script);
    EXPECT_TRUE(stillShown);
    EXPECT_FALSE(dialog.label().has_value());
}

TEST_F(DialogTest, KeyInformationShowsExactlyWhatItWasGiven) {
    UlvexTools::ViewKeyInfoController dialog;
    std::string capacity = "65536 bytes";
    dialog.initParam("1033", 2, "My key", "K7M20000000012", capacity, "5");
    // If the dialog still referred to the caller's string, the field would read "X5536 bytes".
    capacity[0] = 'X';
    QStringList values;
    Script script;
    script.dialog("ViewKeyInfo")
        .then([&](QWidget* w) {
            // The order of these names fixes the order of the list compared below: label, serial
            // number, capacity, retry count.
            for (const char* name : {"labelValue", "serialNumberValue", "capabilityValue", "pinRetryCountValue"})
                values << labelText(w, name);
        })
        .click("done");
    script.start();
    EXPECT_EQ(dialog.runModalDialog(), 1u);
    EXPECT_SCRIPT_OK(script);
    // The parentheses around the list keep the macro from splitting its arguments at the commas
    // inside the braces.
    EXPECT_EQ(values, (QStringList{"My key", "K7M20000000012", "65536 bytes", "5"}));
    EXPECT_EQ(dialog.slotID(), 2u);
}

// One dialog object goes through four runs with a change of language between them. The last run
// repeats the first, so a result left over from Cancel or Escape would show up as a wrong return
// value.
TEST_F(DialogTest, DeleteWarningIsReusedAndOnlyOkConfirms) {
    UlvexTools::DeleteCertWarningWindowController dialog;
    const struct {
        const char *lang, *press;
        unsigned long result;
    } runs[] = {{"1033", "_done", 1}, {"2052", "_cancel", 0}, {"1028", "Escape", 0}, {"1033", "_done", 1}};
    for (const auto& r : runs) {
        SCOPED_TRACE(r.press);
        dialog.setLang(r.lang);
        // The window outlives each run, so its texts have to be set again after setLang; otherwise
        // the warning could still be in the language of the run before.
        dialog.refreshUILanguage();
        dialog.setSlotID(7);
        QString warning;
        Script script;
        script.dialog("DeleteCertWarningWindowController").then([&](QWidget* w) { warning = labelText(w, "_info1"); });
        // Escape is a key sent to the window itself; the other values of press are object names of
        // buttons.
        if (std::string(r.press) == "Escape") script.then([](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); });
        else script.click(r.press);
        script.start();
        EXPECT_EQ(dialog.runModalDialog(), r.result);
        EXPECT_SCRIPT_OK(script);
        EXPECT_EQ(warning, loc("STR_ID_C_DELCERT_WARNING_1", r.lang));
        EXPECT_EQ(dialog.slotID(), 7u);
    }
}

// Column 0 stands for a true flag and column 1 for false. In the first case the flag starts true,
// the click picks column 1 and OK turns it to false; in the last case the same click followed by
// Cancel leaves it true. OK without a click keeps the flag as it was.
TEST_F(DialogTest, QuickLoginHandsBackTheChosenColumn) {
    const struct {
        bool flag;
        const char* pick;  // a cell to click, or null
        const char* press;
        unsigned long result;
        bool flagAfter;
    } cases[] = {
        {true, "_matrixOpenWeb_1", "_done", 1, false},
        {false, "_matrixOpenWeb_0", "_done", 1, true},
        {false, nullptr, "_done", 1, false},
        {true, "_matrixOpenWeb_1", "_cancel", 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pick ? c.pick : "none") + " " + c.press);
        UlvexTools::OpenWebWindowController dialog;
        dialog.initParam("1033", c.flag);
        // No column has the number -1, so a script step that never ran fails the comparison below.
        int shownColumn = -1;
        Script script;
        // Read before any click, so this is the column the dialog preselected from the flag.
        script.dialog("OpenWebWindowController").then([&](QWidget*) { shownColumn = dialog.selectedColumn(); });
        if (c.pick) script.click(c.pick);
        script.click(c.press);
        script.start();
        EXPECT_EQ(dialog.runModalDialog(), c.result);
        EXPECT_SCRIPT_OK(script);
        EXPECT_EQ(shownColumn, c.flag ? 0 : 1);
        EXPECT_EQ(dialog.bWebFlag(), c.flagAfter);
    }
}

TEST_F(DialogTest, QuickLoginClosesWithZeroWhenAKeyIsRemoved) {
    // From a device-event thread while it is open.
    {
        UlvexTools::OpenWebWindowController dialog;
        dialog.initParam("1033", false);
        Script script;
        // A cell is chosen first, to show that a pending choice does not change the result of 0.
        // The thread is joined inside the step, which blocks the window's thread, so post must not
        // wait for that thread or both would hang.
        script.dialog("OpenWebWindowController").click("_matrixOpenWeb_0").then([](QWidget*) {
            std::thread([] { ulvex::ui::NotificationCenter::defaultCenter().post("kDeviceRemoveWindowClose"); }).join();
        });
        script.start();
        EXPECT_EQ(dialog.runModalDialog(), 0u);
        EXPECT_SCRIPT_OK(script);
    }
    // Before its run: it does not wait for the user.
    {
        UlvexTools::OpenWebWindowController dialog;
        dialog.initParam("1033", true);
        // The window is loaded but not yet running when the notification comes. No script is there
        // to close it, so the run has to return 0 by itself.
        dialog.loadWindow();
        ulvex::ui::NotificationCenter::defaultCenter().post("kDeviceRemoveWindowClose");
        EXPECT_EQ(dialog.runModalDialog(), 0u);
    }
    // A released dialog observes nothing any more.
    ulvex::ui::NotificationCenter::defaultCenter().post("kDeviceRemoveWindowClose");
    // Delivers whatever post may have queued, so that a leftover observer of the destroyed dialogs
    // would be reached within this test.
    QApplication::processEvents();
}
