// The installed tools app as a process on the test stack: one instance at a time, quitting when its
// window closes, the communication repair, started by the monitor's launcher when a key arrives,
// and its bridge answering a test sender.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

// The stack's headers come before Qt's, whose keywords they use as names.
#include "BankPage.h"
#include "BridgeTestSupport.h"
#include "ProgramRun.h"
#include "Provision.h"
#include "ToolsAppStack.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QTest>

#include "AppDelegate.h"
#include "UlvexToolsController.h"
#include "language/HVRLocalized.h"
#include "bridges/BridgeMessage.h"
#include "platform/Paths.h"
#include "platform/ui/Application.h"
#include "platform/ui/driver/Driver.h"

namespace toolsapp_e2e {
namespace {

using bridge::json;

// "Sign" of the bank page's text by the certificate of that subject, SHA-256, with content.
json signRequest(const std::string& subject) {
    return {{"func", "Sign"}, {"strCertDn", subject}, {"HashType", "2"}, {"nFlag", 1},
            {"szData", std::string(banktest::kSignText)}, {"szWarningMsg", "请核对交易信息"}};
}

// The tests below run in this order: the first ones start the program themselves, the last one
// has the monitor start it.

TEST(ToolsApp, ASecondStartExitsWhileTheFirstRunsAndClosingTheWindowQuits) {
    const std::string lock = UlvexTools::toolAppLockPath();
    // Extra arguments change nothing; the window's exit button closes the last window.
    const std::string script = stack().root().at("/tmp/quit-script");
    ulvex::test::writeFile(script, "dialog UlvexTools\nwait 3000\nclick mBtnLogoutSys\n");
    const pid_t first = startApp({"-psn_0_12345", "extra"}, {{"ULVEX_UI_ANSWER_SCRIPT", script}});
    ASSERT_GT(first, 0);
    ASSERT_TRUE(ulvex::test::eventually([&] { return lockHolder() == first; }, 20000));

    const p11e2e::ToolRun second = p11e2e::RunProgram({installedProgram()}, {{"ULVEX_UI_ANSWER_SCRIPT", ""}});
    EXPECT_EQ(second.status, 2);
    EXPECT_NE(second.output.find("Write lock already set by Pid = " + std::to_string(first) + " !!!"), std::string::npos)
        << second.output;
    EXPECT_EQ(lockHolder(), first) << "the first instance keeps its lock";

    EXPECT_EQ(waitExit(first, 20000), 0) << "closing the main window quits the app";
    EXPECT_NE(::access(lock.c_str(), F_OK), 0) << "quitting removes the lock file";

    // After a crash the file stays, and the next start takes the lock on it.
    const pid_t crashed = startApp({}, {{"ULVEX_UI_ANSWER_SCRIPT", ""}});
    ASSERT_TRUE(ulvex::test::eventually([&] { return lockHolder() == crashed; }, 20000));
    ::kill(crashed, SIGKILL);
    EXPECT_EQ(waitExit(crashed, 5000), -2);
    EXPECT_EQ(::access(lock.c_str(), F_OK), 0);
    const pid_t next = startApp({}, {{"ULVEX_UI_ANSWER_SCRIPT", ""}});
    EXPECT_TRUE(ulvex::test::eventually([&] { return lockHolder() == next; }, 20000));
    ::kill(next, SIGTERM);
    EXPECT_EQ(waitExit(next, 5000), -2);
}

// The launcher of a test: records the start and whether the lock was free at that moment.
struct CheckingLauncher : ulvex::launch::RecordingLauncher {
    bool lockFreeAtStart = false;
    bool OpenApplication(const std::string& appPath) override {
        lockFreeAtStart = ::access(UlvexTools::toolAppLockPath().c_str(), F_OK) != 0 && lockHolder() <= 0;
        return RecordingLauncher::OpenApplication(appPath);
    }
};

TEST(ToolsApp, TheRepairMenuRunsRestartAsRootThenStartsTheAppAfresh) {
    ulvex::ui::ensureApplication();
    const std::string script = UlvexTools::AppDelegate::restartScriptPath();
    struct stat st{};
    ASSERT_EQ(::stat(script.c_str(), &st), 0) << script;
    EXPECT_TRUE(st.st_mode & S_IXUSR);
    EXPECT_NE(ulvex::test::readFile(script).find("restarts the device monitor"), std::string::npos);

    UlvexTools::InstanceLock lock(UlvexTools::toolAppLockPath());
    ASSERT_EQ(lock.acquire(), UlvexTools::InstanceLock::Outcome::Held);
    ulvex::admin::RecordingAdminRunner runner;
    CheckingLauncher launcher;
    int quits = 0;
    {
        UlvexTools::AppDelegate delegate(lock, runner, launcher, [&] { ++quits; });
        delegate.applicationDidFinishLaunching();
        EXPECT_EQ(delegate.mainMenu().menu->title(), "Main Menu");
        ASSERT_NE(delegate.mainMenu().restartMonitor, nullptr);
        EXPECT_EQ(delegate.mainMenu().restartMonitor->text(), QString::fromUtf8("通信修复"));

        // Failed: a message in simplified Chinese, the app goes on.
        runner.result = {ulvex::admin::AdminResult::Exited, 1};
        auto* repair = delegate.ulvexToolsController()->findChild<QAction*>("menuRestartMonitor");
        ASSERT_NE(repair, nullptr) << "an installed menu item sends the repair";
        repair->trigger();
        QWidget* box = nullptr;
        ASSERT_TRUE(QTest::qWaitFor([&] { return (box = ulvex::ui::driver::shownWindow("Message")) != nullptr; }, 10000));
        const std::string title = HVRLocalized::localizedStringForKey(std::string("STR_ID_REPAIE_COMM"), std::string("2052"));
        const std::string fail = HVRLocalized::localizedStringForKey(std::string("STR_ID_FAIL"), std::string("2052"));
        auto* info = box->findChild<QLabel*>("_info");
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->text().toStdString(), title + " " + fail);
        box->close();
        EXPECT_TRUE(lock.held());
        EXPECT_EQ(quits, 0);
        EXPECT_TRUE(launcher.calls.empty());

        // Succeeded: the lock is let go before the new instance starts, then this one quits.
        runner.result = {ulvex::admin::AdminResult::Exited, 0};
        delegate.menuRestartMonitor();
        EXPECT_TRUE(QTest::qWaitFor([&] { return quits == 1; }, 10000));
        ASSERT_EQ(runner.calls.size(), 2u);
        const std::vector<std::string> expected{"/bin/sh", script, ulvex::paths::root(), "VARNO"};
        EXPECT_EQ(runner.calls[1], expected);
        EXPECT_EQ(launcher.calls, std::vector<std::string>{"app " + UlvexTools::toolsAppBundle()});
        EXPECT_TRUE(launcher.lockFreeAtStart);
        EXPECT_FALSE(lock.held());
        delegate.applicationWillTerminate();  // the quit that follows: nothing left to release
    }
    EXPECT_NE(::access(UlvexTools::toolAppLockPath().c_str(), F_OK), 0);
}

TEST(ToolsApp, TheMonitorStartsOneInstanceWhoseBridgeAnswersOnItsSigningObject) {
    auto monitor = stack().startMonitor({{"QT_QPA_PLATFORM", "offscreen"},
                                         {"ULVEX_UI_ANSWER_TIMEOUT_MS", "60000"},
                                         {"ULVEX_PINPAD_SIGN_POLL_MS", "50"}});
    ASSERT_TRUE(monitor->waitReady(ulvex::test::Stack::controlSocket()));
    keysim::bus::KeySpec spec;
    spec.serial = "HVRTA00001";
    const ulvex::test::PluggedKey key = stack().plug(spec);
    ASSERT_NE(key.slot, 0u);
    pid_t app = -1;
    ASSERT_TRUE(ulvex::test::eventually([&] { return (app = lockHolder()) > 0; }, 20000))
        << "the monitor's launcher started the tools app";
    EXPECT_EQ(runningInstances(), std::vector<pid_t>{app});
    const ulvex::test::ProvisionedKey enrolled = ulvex::test::provision(stack(), key, ulvex::test::KeyAlgorithm::Rsa2048);

    BridgeClient client;
    EXPECT_EQ(client.call({{"func", "isExtensionOK"}}), "0");
    EXPECT_EQ(client.call({{"func", "GetActiveXVersion"}}), "1.0.0.1");
    EXPECT_EQ(client.call({{"func", "GetPrintNumber"}}), "HVRTA00001");

    // A request stored where the host app's extension stores it is not the tools app's.
    const std::string foreign = client.send(json{{"func", "isExtensionOK"}}, bridge::signAppEndpoint());
    // A request without one of its arguments, and one of an unknown "func", get no reply either.
    const std::string incomplete = client.send(json{{"func", "GetCertInfo"}});
    const std::string unknown = client.send(json{{"func", "NoSuchFunc"}});

    const std::string info = client.call({{"func", "GetCertInfo"}, {"certType", 1}});
    const auto bar = info.find('|');
    ASSERT_NE(bar, std::string::npos) << info;
    const std::string subject = info.substr(bar + 1, info.rfind('|') - bar - 1);
    const std::string signId = client.send(signRequest(subject));
    const json signed_ = client.reply(signId, 60000);
    ASSERT_TRUE(signed_.is_object());
    EXPECT_EQ(signed_["func"], "Sign");
    const bridgetest::CmsCheck cms = bridgetest::verifyCms(stack(), signed_["ret"].get<std::string>());
    EXPECT_EQ(cms.status, 0) << cms.output;
    EXPECT_EQ(cms.content, bridgetest::gb18030(banktest::kSignText));
    (void)enrolled;

    // The same request notified again finds nothing stored: one reply only.
    client.notify(signId);
    EXPECT_EQ(client.call({{"func", "GetDriverVersion"}}), "2.0.0.1128");
    EXPECT_TRUE(client.reply(foreign, 0).is_null());
    EXPECT_TRUE(client.reply(incomplete, 0).is_null());
    EXPECT_TRUE(client.reply(unknown, 0).is_null());
    EXPECT_EQ(client.replies(), 6u) << "one reply for each request answered above";

    // A second key: the launcher starts the app again, which finds the first running.
    spec.serial = "HVRTA00002";
    ASSERT_NE(stack().plug(spec).slot, 0u);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_EQ(lockHolder(), app);
    EXPECT_EQ(runningInstances(), std::vector<pid_t>{app}) << "a running instance is not doubled";

    // With two keys the sign fails; the object that ran it keeps that failure for the next request.
    const std::string failed = client.call(signRequest(subject));
    ASSERT_FALSE(failed.empty());
    EXPECT_EQ(failed[0], '-') << failed;
    EXPECT_EQ(client.call({{"func", "GetLastErrCode"}}), failed);
    EXPECT_TRUE(stack().unplugAll());
}

}  // namespace
}  // namespace toolsapp_e2e
