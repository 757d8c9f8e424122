// The sample dialog driven through the driver, as a person would use it.
#include <QApplication>
#include <QLabel>
#include <QtTest/QTest>
#include <atomic>
#include <thread>

#include "SampleDialog.h"
#include "UiFixture.h"
#include "language/HVRLocalized.h"
#include "platform/ui/Alert.h"
#include "platform/ui/CheckedFormat.h"
#include "platform/ui/MainQueue.h"
#include "platform/ui/driver/Driver.h"

using namespace ulvex::ui;
using driver::Script;

using DialogTest = UiTest;

// The plain successful run: a PIN of exactly the minimum length, 6, is accepted and gives 1.
TEST_F(DialogTest, TypingAndClickingGiveTheResult) {
    SampleDialog dialog("1033", 1);
    Script script;
    script.dialog("SampleDialog").type("_name", "alice").type("_pinValue", "123456").click("_done");
    // Has to come before run, which blocks until the dialog is closed; the steps are carried out
    // while it waits.
    script.start();
    EXPECT_EQ(dialog.run(), 1);
    EXPECT_TRUE(script.finished()) << script.error();
    EXPECT_FALSE(script.failed()) << script.error();
    // The name can still be read after the close, as only the PIN field is emptied.
    EXPECT_EQ(dialog.name(), "alice");
    EXPECT_FALSE(dialog.isVisible());
    // The PIN field is wiped when the dialog ends.
    EXPECT_TRUE(dialog.pin().empty());
}

// Five characters are one short of the default minimum of 6, so the first click on _done must
// bring up the sheet; the second PIN has six and ends the run with 1.
TEST_F(DialogTest, RefusedPinShowsSheetAndKeepsDialogOpen) {
    SampleDialog dialog("1033", 1);
    // The range is built the way the dialog builds it from its default limits. The literal text
    // further down is compared too, so a changed or missing table entry is noticed even though
    // both sides of the first comparison would change together.
    std::string expected = formatText(
        HVRLocalized::localizedStringForKey(std::string("DISP_INVALID_PIN_INPUT"), std::string("1033")), "6-20");
    QString shownText, shownTitle;
    bool dialogStillShown = false, pinEmptied = false;
    Script script;
    script.dialog("SampleDialog").type("_pinValue", "12345").click("_done")
        .dialog("alert")
        .then([&](QWidget* w) {
            // The script addresses the sheet by the window name "alert", which is what the cast
            // relies on. The texts are copied because the sheet is gone by the time they are
            // compared.
            auto* alert = static_cast<Alert*>(w);
            shownText = alert->informativeText();
            shownTitle = alert->messageText();
            dialogStillShown = dialog.isVisible();
        })
        .click("OK")
        .dialog("SampleDialog")
        .then([&](QWidget* w) { pinEmptied = w->findChild<QLineEdit*>("_pinValue")->text().isEmpty(); })
        .type("_pinValue", "654321").click("_done");
    script.start();
    EXPECT_EQ(dialog.run(), 1);
    EXPECT_FALSE(script.failed()) << script.error();
    EXPECT_EQ(shownText.toStdString(), expected);
    EXPECT_EQ(shownText, "The PIN must have 6-20 characters. Please enter it again.");
    EXPECT_EQ(shownTitle, "Verify PIN");
    EXPECT_TRUE(dialogStillShown);
    EXPECT_TRUE(pinEmptied);
}

// The timer fires every 50 ms, so three ticks take about 150 ms of the modal run.
TEST_F(DialogTest, TimerFiresDuringTheModalRun) {
    SampleDialog dialog("2052", 1);
    int ticksSeen = 0;
    QString label;
    Script script;
    script.dialog("SampleDialog").waitUntil([&] { return dialog.ticks() >= 3; }).then([&](QWidget* w) {
        // Count and label are read in one step on the dialog's thread. The timer's action changes
        // both in one go on that thread, so no tick can fall between the two reads and they must
        // agree.
        ticksSeen = dialog.ticks();
        label = w->findChild<QLabel*>("_countdown")->text();
    }).click("_cancel");
    script.start();
    EXPECT_EQ(dialog.run(), 0);
    EXPECT_GE(ticksSeen, 3);
    EXPECT_EQ(label, QString("(%1)").arg(ticksSeen));
    // Stopped with the dialog.
    int after = dialog.ticks();
    // qWait keeps handling events, so a timer that was still running would fire about three times
    // in these 150 ms and change the count.
    QTest::qWait(150);
    EXPECT_EQ(dialog.ticks(), after);
}

// Runs a second modal window from a button of the first. The 7 is the code the inner OK button
// gives to stopModal, and it must come back through runModal; the outer dialog must stay visible
// meanwhile and still take input afterwards. "abcdef" is accepted because the dialog checks only
// the length.
TEST_F(DialogTest, NestedModalRun) {
    SampleDialog dialog("1028", 1);
    bool innerIsModal = false, outerShown = false;
    Script script;
    script.dialog("SampleDialog").click("_more")
        .dialog("InnerDialog")
        .then([&](QWidget* w) {
            innerIsModal = driver::activeModal() == w;
            outerShown = dialog.isVisible();
        })
        .click("_innerOk")
        .dialog("SampleDialog").type("_pinValue", "abcdef").click("_done");
    script.start();
    EXPECT_EQ(dialog.run(), 1);
    EXPECT_FALSE(script.failed()) << script.error();
    EXPECT_TRUE(innerIsModal);
    EXPECT_TRUE(outerShown);
    EXPECT_EQ(dialog.innerResult(), 7);
}

// The dialog belongs to slot 1. Each case posts the removal from a second thread and checks two
// things: whether the dialog closes, and which thread did what. The handler must run on the
// posting thread, while the close itself must happen on the dialog's thread.
TEST_F(DialogTest, RemovalFromAnotherThreadClosesOnTheDialogsThread) {
    struct Case {
        const char* name;
        std::optional<UserInfo> info;
        bool closes;
    };
    // The slot number is given both as unsigned and as long long, and both must match. Leaving out
    // the user information altogether means the removal concerns every slot.
    const Case cases[] = {
        {"own slot", UserInfo{{"ULVEX_SOLTID", 1u}}, true},
        {"own slot as long long", UserInfo{{"ULVEX_SOLTID", 1LL}}, true},
        {"no user information", std::nullopt, true},
        {"another slot", UserInfo{{"ULVEX_SOLTID", 2u}}, false},
    };
    const auto uiThread = std::this_thread::get_id();
    for (const Case& c : cases) {
        SampleDialog dialog("2052", 1);
        std::thread::id poster;
        bool openAfter = false;
        Script script;
        script.dialog("SampleDialog").then([&](QWidget*) {
            std::thread t([&] {
                poster = std::this_thread::get_id();
                NotificationCenter::defaultCenter().post("kDeviceRemoveWindowClose", nullptr, c.info);
            });
            // The dialog's thread stands still here until the post has returned. A handler that
            // waited for that thread would block for good, which is why it may only queue the
            // close.
            t.join();
        }).wait(100).then([&](QWidget*) {
            // The 100 ms before this step give the queued close time to run. For another slot the
            // dialog is still open, and closing it here lets run return, with 0 as nothing else
            // set a result.
            openAfter = dialog.isVisible();
            if (openAfter) dialog.close();
        });
        script.start();
        int result = dialog.run();
        EXPECT_FALSE(script.failed()) << c.name << ": " << script.error();
        if (c.closes) {
            EXPECT_EQ(result, 3) << c.name;
            EXPECT_FALSE(openAfter) << c.name;
            EXPECT_EQ(dialog.removalSeenOn(), poster) << c.name << ": delivered on the posting thread";
        } else {
            EXPECT_TRUE(openAfter) << c.name;
            EXPECT_EQ(result, 0) << c.name;
        }
        EXPECT_EQ(dialog.closedOn(), uiThread) << c.name << ": closed on the dialog's thread";
    }
}

// The event loop of a modal run must also serve tasks that other threads hand to the main queue,
// both the waiting and the non-waiting kind.
TEST_F(DialogTest, MainQueueTasksFromAnotherThreadRunDuringTheModalRun) {
    SampleDialog dialog("2052", 1);
    std::thread::id asyncRanOn, syncRanOn;
    std::atomic<bool> syncReturned{false};
    std::thread worker;
    Script script;
    script.dialog("SampleDialog").then([&](QWidget*) {
        // Not joined inside this step: the step holds the main thread, which sync needs in order
        // to get its task done, so a join here would never return.
        worker = std::thread([&] {
            MainQueue::sync([&] { syncRanOn = std::this_thread::get_id(); });
            syncReturned = true;
            MainQueue::async([&] {
                asyncRanOn = std::this_thread::get_id();
                // Ends the modal run. It is posted only after sync has returned, so syncReturned
                // is already true when run comes back.
                dialog.close();
            });
        });
    });
    script.start();
    dialog.run();
    // The worker may still be finishing when run returns, and a std::thread that is destroyed
    // while joinable terminates the program.
    worker.join();
    EXPECT_TRUE(syncReturned);
    EXPECT_EQ(syncRanOn, std::this_thread::get_id());
    EXPECT_EQ(asyncRanOn, std::this_thread::get_id());
}

// No widget of the dialog is named _noSuchButton, so the click can't succeed. The run must still
// end with the 0 that run starts from, and the error must name the button.
TEST_F(DialogTest, FailingScriptClosesTheDialogInsteadOfHanging) {
    SampleDialog dialog("2052", 1);
    Script script;
    script.dialog("SampleDialog").click("_noSuchButton");
    script.start(500);
    EXPECT_EQ(dialog.run(), 0);
    EXPECT_TRUE(script.failed());
    EXPECT_NE(script.error().find("_noSuchButton"), std::string::npos);

    Script parsed;
    EXPECT_FALSE(parsed.parse("dialog X\npress OK\n"));
    EXPECT_NE(parsed.error().find("line 2"), std::string::npos);
}

// Uses show in place of run, so there is no modal loop to get out of: close finds none and
// stopModal returns at once.
TEST_F(DialogTest, ScreenshotsInEachLanguage) {
    for (const char* lcid : {"2052", "1028", "1033"}) {
        SampleDialog dialog(lcid, 1);
        dialog.show();
        QApplication::processEvents();
        QImage image = dialog.grab().toImage();
        std::string path = screenshotDir() + "/sample_dialog_" + lcid + ".png";
        // Saved before the picture is judged, so a failed check leaves the image behind to look
        // at.
        EXPECT_TRUE(image.save(QString::fromStdString(path))) << path;
        std::string why;
        EXPECT_TRUE(looksDrawn(image, &why)) << lcid << ": " << why;
        // Compared with the table entry for the same language, which catches a dialog that ignores
        // its lcid.
        EXPECT_EQ(dialog.windowTitle().toStdString(),
                  HVRLocalized::localizedStringForKey(std::string("PAD_USE_TYPE_CHECKPIN"), std::string(lcid)));
        dialog.close();
    }
    // An alert is also drawn on its own, without a parent window or sheet, with the retry text
    // filled in with 2.
    Alert alert;
    alert.setMessageText(QString::fromStdString(
        HVRLocalized::localizedStringForKey(std::string("STR_ID_VERIFYPIN"), std::string("2052"))));
    alert.setInformativeText(QString::fromStdString(
        formatInt(HVRLocalized::localizedStringForKey(std::string("PinRemainTimes"), std::string("2052")), 2)));
    alert.addButton("确定");
    alert.show();
    QApplication::processEvents();
    QImage image = alert.grab().toImage();
    EXPECT_TRUE(image.save(QString::fromStdString(screenshotDir() + "/sample_alert_2052.png")));
    std::string why;
    EXPECT_TRUE(looksDrawn(image, &why)) << why;
    alert.close();
}
