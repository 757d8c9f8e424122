// The key-generation worker in this process, behind the PIN pad's real wait dialog on a simulated
// key: a dialog closed by the user (Escape) does not end X_GenKeyProc before the worker; a
// generation that throws closes the dialog and reports the exception's status; without the
// dialog's entry, or for a start request without its parameter, nothing runs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

// The stack's header before Qt's, whose keywords it would otherwise meet.
#include "E2eSupport.h"
#include "GenKeyWorker.h"
#include "Stack.h"
#include "TestRoot.h"

#include <QTest>
#include <QWidget>

#include "platform/ui/Application.h"
#include "platform/ui/driver/Driver.h"
#include "token/P11Token.h"
#include "token/UlvexPinpad.h"
#include "token/UlvexStatus.h"

namespace {

using signe2e::Rsa1024Block;
using ulvex::ui::Notification;
using ulvex::ui::NotificationCenter;

ulvex::test::Stack* g_stack = nullptr;

class GenKeyWorker : public ::testing::Test {
protected:
    static void SetUpTestSuite() { g_stack = new ulvex::test::Stack(); }
    static void TearDownTestSuite() {
        delete g_stack;
        g_stack = nullptr;
    }
    void SetUp() override {
        ulvex::ui::ensureApplication();
        ASSERT_TRUE(dlg.Bind(CUlvexPinpad::Path())) << "the installed PIN pad's Pinpad_ShowDialog";
    }
    void TearDown() override { EXPECT_TRUE(g_stack->unplugAll()); }

    uint32_t LoggedInKey() {
        const ulvex::test::PluggedKey key = g_stack->plug();
        EXPECT_NE(key.slot, 0u);
        uint8_t pin[] = "12345678";
        EXPECT_EQ(P11_TOKEN_Login(key.slot, 2, pin, 8), 0u);
        return key.slot;
    }
};

TEST_F(GenKeyWorker, DialogClosedByEscapeStillWaitsForTheWorker) {
    const uint32_t slot = LoggedInKey();
    std::atomic<bool> escaped{false}, released{false};
    // Holds the worker at its end (it posts the close before it reports done) until the user has
    // closed the dialog, and a while longer: X_GenKeyProc must not return in between.
    ulvex::ui::ObserverSet hold;
    hold.add("NSDisplayProcClose", nullptr, [&](const Notification&) {
        ulvex::test::eventually([&] { return escaped.load(); }, 10000);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        released = true;
    });
    ulvex::ui::driver::Script script;
    script.dialog("DisplayProcController").then([&](QWidget* w) {
        QTest::keyClick(w, Qt::Key_Escape);
        escaped = true;
    });
    script.start();
    Rsa1024Block b;
    uint32_t first = 0, second = 0;
    const int64_t result = X_GenKeyProc(slot, 1, &b.info, &first, &second);
    EXPECT_TRUE(escaped) << "the dialog was closed by the user";
    EXPECT_TRUE(released) << "X_GenKeyProc returned only after the worker";
    EXPECT_FALSE(script.failed()) << script.error();
    EXPECT_EQ(result, 0);
    EXPECT_NE(first, 0u);
    EXPECT_EQ(b.info.publicKeyLength, 128u) << "the worker's output is in the caller's block";
}

TEST_F(GenKeyWorker, GenerationThatThrowsClosesTheDialogWithItsStatus) {
    const uint32_t slot = LoggedInKey();
    Rsa1024Block b;
    uint32_t first = 0, second = 0;
    // Generation type 3 is refused by a thrown status.
    EXPECT_EQ(X_GenKeyProc(slot, 3, &b.info, &first, &second), int64_t(Ulvex::ULVEX_E_BADARG));
}

// Mode 0 generates with P11_TOKEN_GeneratePairKey_1 and writes the pair's number into the index
// field; the worker stores its status in the block and posts the close once.
TEST_F(GenKeyWorker, ModeZeroGeneratesIntoTheIndexField) {
    const uint32_t slot = LoggedInKey();
    Rsa1024Block b;
    uint32_t first = 0, second = 0;
    _S_GENKEY_THREAD_PARAM block{0, slot, 1, &b.info, &first, &second, GENKEY_NOT_RUN};
    NSGenKeyParam param;
    param.initParam(&block);
    std::atomic<int> closes{0};
    ulvex::ui::ObserverSet count;
    count.add("NSDisplayProcClose", nullptr, [&](const Notification&) { ++closes; });
    NSGenKeyController controller;
    Notification start{"GenKeyStartThread", nullptr, ulvex::ui::UserInfo{{"GenKeyParam", static_cast<void*>(&param)}}};
    controller.X_GenKeyStartThread(start);
    controller.X_GenKeyStartThread(start);
    controller.WaitWorkerDone();
    const int64_t result = block.result;  // a packed field: read by value
    EXPECT_EQ(result, 0);
    EXPECT_NE(b.info.keyNumber, 0u);
    EXPECT_EQ(closes, 1) << "one worker, one close";
}

TEST_F(GenKeyWorker, NothingRunsWithoutTheDialogEntryOrTheParameter) {
    Rsa1024Block b;
    uint32_t first = 0, second = 0;
    dlg.m_Pinpad_ShowDialog = nullptr;
    EXPECT_EQ(X_GenKeyProc(1, 1, &b.info, &first, &second), GENKEY_NOT_RUN) << "nothing was generated";
    EXPECT_EQ(b.info.publicKeyLength, 512u);

    NSGenKeyController controller;
    controller.WaitGenKeyThread();
    std::atomic<int> closes{0};
    ulvex::ui::ObserverSet count;
    count.add("NSDisplayProcClose", nullptr, [&](const Notification&) { ++closes; });
    NotificationCenter::defaultCenter().post("GenKeyStartThread");
    NotificationCenter::defaultCenter().post("GenKeyStartThread", nullptr, ulvex::ui::UserInfo{});
    controller.WaitWorkerDone();
    EXPECT_EQ(closes, 0) << "no worker started";
}

}  // namespace
