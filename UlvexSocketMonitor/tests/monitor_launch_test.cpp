// After an arrival: which apps and pages are started, through the recording launcher and a scripted
// browser probe; the bank-code table and the peer rule.
#include <gtest/gtest.h>
#include <unistd.h>

#include "AppLaunch.h"
#include "BankRouting.h"
#include "MonitorPaths.h"
#include "PeerPolicy.h"
#include "TestRoot.h"
#include "platform/PropertyList.h"
#include "platform/Settings.h"

using ulvex::launch::ProbeResult;

namespace {

// Nothing is really started here: the launcher records its calls as text, the probe answers from a
// script and pauses are noted instead of slept.
struct Launch : ::testing::Test {
    ulvex::test::TestRoot root;
    ulvex::launch::RecordingLauncher launcher;
    std::vector<int> sleeps;
    void run(ulvex::launch::IBrowserProbe& probe) {
        monitor::executeApp(launcher, probe, [this](int ms) { sleeps.push_back(ms); });
    }
    std::string app(const std::string& name) { return "app " + root.at("/Applications/" + name + ".app"); }
};

TEST_F(Launch, SignInPageRule) {
    const std::string page = "open https://ebank.varno.example/zoltane6/signIn.do";
    struct Case {
        const char* what;
        // Consumed in order: the first answer is given before the browser starts, the second after
        // the pause. The page is opened only if both say it is not shown.
        std::deque<ProbeResult> answers;
        std::vector<std::string> browserCalls;
        size_t sleeps;
    } cases[] = {
        {"page already shown", {ProbeResult::PageShown}, {}, 0},
        {"probe cannot run (this platform)", {ProbeResult::CouldNotRun}, {}, 0},
        {"not shown before and after", {ProbeResult::PageNotShown, ProbeResult::PageNotShown}, {"browser", page}, 1},
        {"shown once the browser started", {ProbeResult::PageNotShown, ProbeResult::PageShown}, {"browser"}, 1},
    };
    for (const auto& c : cases) {
        // Launcher and sleeps are shared by all cases, so leftovers would be counted in the next
        // one.
        launcher.calls.clear();
        sleeps.clear();
        ulvex::launch::ScriptedBrowserProbe probe(c.answers);
        run(probe);
        // Both apps are started first whatever the probe says; browser calls can only follow them.
        std::vector<std::string> expected = {app("HVR_VARNO_UsbKeyTools"), app("VARNO_Halvinor_Sign")};
        expected.insert(expected.end(), c.browserCalls.begin(), c.browserCalls.end());
        EXPECT_EQ(launcher.calls, expected) << c.what;
        // Asserted, not expected, because sleeps[0] is read next.
        ASSERT_EQ(sleeps.size(), c.sleeps) << c.what;
        if (c.sleeps) {
            EXPECT_EQ(sleeps[0], 1000);
        }
    }
}

TEST_F(Launch, FailedAppsDoNotStopTheRestAndFollowTheBankCode) {
    setenv("ULVEX_BANK_CODE", "OTHER", 1);
    launcher.result = false;
    ulvex::launch::ScriptedBrowserProbe probe({ProbeResult::PageNotShown});
    run(probe);
    // Unset before the assertions, since a failing ASSERT returns at once and would leave the code
    // set for later tests.
    unsetenv("ULVEX_BANK_CODE");
    // Four calls show that neither failed app launch ended the run.
    ASSERT_EQ(launcher.calls.size(), 4u);
    EXPECT_EQ(launcher.calls[0], app("HVR_OTHER_UsbKeyTools"));
    EXPECT_EQ(launcher.calls[1], app("OTHER_Halvinor_Sign"));
}

TEST_F(Launch, BankCodeTable) {
    const std::string table = monitor::CustomIdTablePath();
    EXPECT_EQ(monitor::LookUpBankCode("K7M2"), "") << "no table";
    ASSERT_TRUE(ulvex::plist::writeDict(table, {}));
    EXPECT_EQ(monitor::LookUpBankCode("K7M2"), "") << "empty table";
    // Two usable codes, then three that must be refused: one with path characters, one of 33
    // letters and one that is a number. A code becomes part of socket and app names, so a bad
    // value has to read as no entry.
    ASSERT_TRUE(ulvex::plist::writeDict(table, {{"K7M2", "VARNO"},
                                                {"B001", "OTHER_2"},
                                                {"P001", "../../etc/x"},
                                                {"L001", std::string(33, 'A')},
                                                {"N001", 7}}));
    EXPECT_EQ(monitor::LookUpBankCode("K7M2"), "VARNO");
    EXPECT_EQ(monitor::LookUpBankCode("B001"), "OTHER_2");
    for (const char* id : {"P001", "L001", "N001", "ZZZZ", ""}) EXPECT_EQ(monitor::LookUpBankCode(id), "") << id;
    // 1 means that no code was found. The 0 below says only that one was found, not that the name
    // was delivered.
    EXPECT_EQ(monitor::SendDevNameToSev("ZZZZ", "dev"), 1);
    // A known code whose monitor is not running: the hand-over is attempted and fails at connect.
    EXPECT_EQ(monitor::SendDevNameToSev("B001", "dev"), 0);
}

TEST_F(Launch, RoutingPeers) {
    EXPECT_TRUE(monitor::MayRoute(0));
    EXPECT_TRUE(monitor::MayRoute(geteuid()));
    EXPECT_FALSE(monitor::MayRoute(4242));
    // The list is read at each call, and the space after the comma does not hide 4242. Ids outside
    // the list stay refused.
    setenv("ULVEX_MONITOR_TRUSTED_UIDS", "17, 4242", 1);
    EXPECT_TRUE(monitor::MayRoute(4242));
    EXPECT_FALSE(monitor::MayRoute(4243));
    unsetenv("ULVEX_MONITOR_TRUSTED_UIDS");
}

}  // namespace
