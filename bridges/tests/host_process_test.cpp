// The host app as the monitor starts it: one instance per user, and with the signing library
// missing every request is left alone.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <thread>

#include "BridgeTestSupport.h"
#include "Spawn.h"
#include "TestRoot.h"
#include "bridges/BridgeMessage.h"
#include "platform/UserDefaults.h"
#include "platform/ui/DistributedNotificationCenter.h"

namespace {

// The argument list holds just the program path and the closing null. The cast is needed because
// argv entries are char*.
pid_t startHost() {
    char* argv[] = {const_cast<char*>(SIGN_APP_PROGRAM), nullptr};
    return ulvex::test::spawnTied(SIGN_APP_PROGRAM, argv);
}

// Polls with WNOHANG so that a process that never ends cannot block the test. Returns the exit
// code, or -1 on a timeout or when a signal ended the process. Success reaps the child, so the pid
// can be waited for only once.
int waitExit(pid_t pid, int timeoutMs) {
    int status = 0;
    if (!ulvex::test::eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, timeoutMs)) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(HostApp, WithoutTheLibraryASecondInstanceExitsAndRequestsAreIgnored) {
    ulvex::test::TestRoot root;  // nothing installed: no library, no extension
    const pid_t first = startHost();
    ASSERT_GT(first, 0);
    bridgetest::HostApp host = bridgetest::HostApp::waitStarted(20000);
    // Ties the instance that was found to the process started here, and shows it is up before the
    // second one starts.
    ASSERT_EQ(host.pid, first);
    const std::string log = ulvex::test::readFile(bridgetest::hostLogPath());
    EXPECT_NE(log.find("can not find so,reason is : "), std::string::npos) << log;
    EXPECT_NE(log.find("Extension state 0, error the extension is not in the app's bundle"), std::string::npos) << log;

    const pid_t second = startHost();
    // Code 2 cannot be confused with waitExit's -1 for a timeout or a signal.
    EXPECT_EQ(waitExit(second, 5000), 2) << "the second instance ends at once";

    // Atomic because the observer counts on the receiver thread while this thread reads.
    std::atomic<int> replies{0};
    auto& center = ulvex::ui::DistributedNotificationCenter::defaultCenter();
    const auto endpoint = bridge::signAppEndpoint();
    const auto token = center.addObserver(
        &replies, endpoint.extensionId, std::nullopt, [&](const ulvex::ui::DistributedNotification&) { ++replies; },
        ulvex::ui::DistributedNotificationCenter::Delivery::ReceiverThread);
    ASSERT_NE(token, 0u);
    ulvex::defaults::Suite suite(endpoint.suite);
    ulvex::plist::Dict request;
    request["param"] = "{\"func\":\"isExtensionOK\"}";
    // Stored before the post, because the notification carries only the key "r1" and an empty
    // dictionary.
    ASSERT_TRUE(suite.setObject("r1", request));
    ulvex::ui::DistributedNotification note{bridge::kRequestNotification, std::string("r1"), {}};
    ASSERT_TRUE(center.post(note));
    // A missing reply gives nothing to wait for, so the test allows a fixed half second before it
    // counts.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    center.removeObserver(token);
    EXPECT_EQ(replies.load(), 0);
    EXPECT_TRUE(suite.objectForKey("r1").has_value()) << "the request is not even taken";

    host.stop();
    int status = 0;
    // The host is a child of this process, so it is reaped here, and its status tells how it
    // ended.
    EXPECT_EQ(::waitpid(first, &status, 0), first);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "ended by SIGTERM";
}

}  // namespace
