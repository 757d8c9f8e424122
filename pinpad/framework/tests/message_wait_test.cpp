// The shared message box (modal, and non-modal with its countdown) and the key-generation
// wait window.
#include <QPushButton>
#include <QTimer>
#include <QtTest/QTest>
#include <thread>

#include "DialogTestSupport.h"
#include "DisplayProcController.h"
#include "MessageController.h"
#include "UiFixture.h"
#include "platform/ui/driver/Driver.h"

using namespace ulvex::ui;
using driver::Script;
using MessageTest = UiTest;

namespace {
// Uses isHidden() and not isVisible(): a button that belongs to the current set counts as shown
// even while the box itself is not on the screen.
bool shown(QWidget* root, const char* name) { return !child<QPushButton>(root, name)->isHidden(); }
}  // namespace

TEST_F(MessageTest, ModalBoxButtonSetsAndResults) {
    MessageController* box = MessageController::GetInstance();
    // Both calls give the same object, so what one test sets up is still there for the next until
    // initParam() runs again.
    EXPECT_EQ(box, MessageController::GetInstance());
    box->initParam(1033, "Title", "Text", true);
    // Each flag starts as the opposite of what is expected, so a script step that never ran makes
    // the check fail.
    bool ok1 = false, ok2 = true, cancel = false;
    Script script;
    script.dialog("Message").then([&](QWidget* w) {
        ok1 = shown(w, "_done01");
        ok2 = shown(w, "_done02");
        cancel = shown(w, "_cancel");
    }).click("_cancel");
    script.start();
    EXPECT_EQ(box->runModalDialog(), 0u);
    EXPECT_TRUE(ok1 && cancel && !ok2);

    // Null title and text are accepted, and the false flag swaps the OK and Cancel pair for the
    // single "_done02" button on the same box.
    box->initParam(2052, nullptr, nullptr, false);
    Script okOnly;
    okOnly.dialog("Message").then([&](QWidget* w) {
        ok1 = shown(w, "_done01");
        ok2 = shown(w, "_done02");
    }).click("_done02");
    okOnly.start();
    // Either OK button gives 1; Cancel gives 0.
    EXPECT_EQ(box->runModalDialog(), 1u);
    EXPECT_TRUE(ok2 && !ok1);
}

TEST_F(MessageTest, NonModalBoxCountsDownThenCloses) {
    ScopedSetting tick("PINPAD_MESSAGE_TICK_MS", "40"), count("PINPAD_MESSAGE_COUNTDOWN", "3");
    MessageController* box = MessageController::GetInstance();
    box->initParam(1033, "Title", "Bye", false);
    box->runNoModalDialog();
    auto* info = child<QLabel>(box, "_info");
    std::vector<QString> texts{info->text()};
    // Runs the event loop while it waits, which lets the box's timer fire. A text is stored only
    // when it differs from the last one, so polling faster than the 40 ms tick adds no repeats.
    EXPECT_TRUE(QTest::qWaitFor([&] {
        if (info->text() != texts.back()) texts.push_back(info->text());
        return !box->isVisible();
    }, 3000));
    EXPECT_FALSE(box->isVisible());
    // The plain text stands until the first tick, which brings the 3. After "(1)" the box closes
    // without showing a "(0)".
    EXPECT_EQ(texts, (std::vector<QString>{"Bye", "Bye(3)", "Bye(2)", "Bye(1)"}));
    // Closing by countdown gives the same 0 as Cancel.
    EXPECT_EQ(box->dialogReturn(), 0u);
}

// A countdown left by a non-modal message must not close a later modal one.
TEST_F(MessageTest, LeftoverCountdownNeverClosesAModalBox) {
    ScopedSetting tick("PINPAD_MESSAGE_TICK_MS", "20"), count("PINPAD_MESSAGE_COUNTDOWN", "2");
    MessageController* box = MessageController::GetInstance();
    box->initParam(1033, "Title", "Counting", false);
    box->runNoModalDialog();
    // Sets the box up again while the countdown of the first message is still running, which is
    // the case under test.
    box->initParam(1033, "Title", "Answer me", true);
    bool openLater = false, both = false;
    Script script;
    // Two counts of 20 ms are long over after 300 ms, so a countdown that survived would have
    // closed the box before this step looks at it.
    script.dialog("Message").wait(300).then([&](QWidget* w) {
        openLater = w->isVisible();
        both = shown(w, "_done01") && shown(w, "_cancel");
    }).click("_done01");
    script.start();
    // The 1 comes from the click on "_done01"; a box closed by its countdown would give 0.
    EXPECT_EQ(box->runModalDialog(), 1u);
    EXPECT_FALSE(script.failed()) << script.error();
    EXPECT_TRUE(openLater);
    EXPECT_TRUE(both);
    EXPECT_FALSE(box->countdownRunning());
}

namespace {
// Plays the key-generation worker: started by "GenKeyStartThread", it posts "NSDisplayProcClose"
// from its own thread, after delayMs or (delayMs < 0) at once, before the window runs.
class Worker {
public:
    // Only registers the observer; the work begins when "GenKeyStartThread" is posted, so the
    // Worker has to exist before the window runs. One Worker serves one start, as assigning to a
    // thread that is still joinable ends the program.
    explicit Worker(int delayMs) {
        m_observers.add("GenKeyStartThread", nullptr, [this, delayMs](const Notification& note) {
            const std::any* param = note.value("GenKeyParam");
            // Three outcomes stay apart: 0 means never started, -1 means started without an int
            // parameter, and another value is the one received. The type check comes first because
            // any_cast throws on a wrong type.
            m_param = param && param->type() == typeid(int) ? std::any_cast<int>(*param) : -1;
            if (delayMs < 0) {
                // This post happens inside the handling of the start notification, so the close
                // comes before the start has even returned.
                NotificationCenter::defaultCenter().post("NSDisplayProcClose");
                return;
            }
            // delayMs is captured by value, because the thread goes on after this handler has
            // returned.
            m_thread = std::thread([delayMs] {
                std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
                NotificationCenter::defaultCenter().post("NSDisplayProcClose");
            });
        });
    }
    // Destroying a joinable thread ends the program, so it is joined first. With a negative delay
    // no thread was made and there is nothing to join.
    ~Worker() {
        if (m_thread.joinable()) m_thread.join();
    }
    int param() const { return m_param; }

private:
    ObserverSet m_observers;
    std::thread m_thread;
    int m_param = 0;
};
}  // namespace

TEST_F(MessageTest, WaitWindowEndsWhenTheWorkerReportsAndShowsTheDots) {
    // At 30 ms a tick, the worker's 400 ms leave room for about 13 ticks; the five texts checked
    // below need only four.
    ScopedSetting tick("PINPAD_WAIT_TICK_MS", "30");
    Worker worker(400);
    DisplayProcController dialog;
    dialog.initParam(1033, loc("GenKeyWaiting", "1033").toUtf8().constData(), 42);
    std::vector<QString> texts;
    QTimer poller;
    QObject::connect(&poller, &QTimer::timeout, [&] {
        QString t = child<QLabel>(&dialog, "_info")->text();
        if (texts.empty() || texts.back() != t) texts.push_back(t);
    });
    // Polling at 5 ms is well below the 30 ms tick, so each text is seen before the next one
    // replaces it.
    poller.start(5);
    dialog.runModalDialog(42);
    poller.stop();
    // The number given to runModalDialog() reaches the worker as "GenKeyParam".
    EXPECT_EQ(worker.param(), 42);
    EXPECT_TRUE(dialog.closed());
    EXPECT_FALSE(dialog.isVisible());
    const QString base = loc("GenKeyWaiting", "1033");
    // Stops the test here if too few texts were seen, since the lines below index up to 4. They
    // follow one full cycle of none, three and six dots, and the start of the next.
    ASSERT_GE(texts.size(), 5u);
    EXPECT_EQ(texts[0], base);
    EXPECT_EQ(texts[1], base + "...");
    EXPECT_EQ(texts[2], base + "......");
    EXPECT_EQ(texts[3], base);
    EXPECT_EQ(texts[4], base + "...");
}

// The close must be remembered if it arrives before the window waits. If it were lost, nothing
// else would end the window and the test would hang.
TEST_F(MessageTest, WaitWindowEndsWhenTheCloseComesBeforeItRuns) {
    Worker worker(-1);
    DisplayProcController dialog;
    dialog.initParam(2052, "wait", 7);
    dialog.runModalDialog(7);  // returns instead of waiting for ever
    EXPECT_TRUE(dialog.closed());
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(worker.param(), 7);
}
