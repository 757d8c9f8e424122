// The extension's native side: which pages are served, where requests are parked, and that each
// reply goes back to the request that sent it.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "TestRoot.h"
#include "bridges/ExtensionSide.h"
#include "bridges/RequestHandler.h"
#include "platform/Settings.h"
#include "platform/UserDefaults.h"

using bridge::json;

namespace {

const char kOrigin[] = "https://ebank.varno.example";

// Drives ExtensionSide directly: envelopes go in as if from the browser, and what it sends back
// collects in toBrowser. The defaults domain shows which requests are parked.
class ExtensionSideTest : public ::testing::Test {
protected:
    ulvex::test::TestRoot root;
    // The process id in the suite name keeps test processes running at the same time out of each
    // other's parked requests.
    bridge::Endpoint endpoint{"test.suite." + std::to_string(::getpid()), "test.extension"};
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<json> toBrowser;
    // Declared last because its callback uses the three members above: it is built after them and
    // destroyed before them. The callback locks, since in the round trip replies may arrive on
    // another thread.
    bridge::ExtensionSide side{endpoint,
                               [this](const json& m) {
                                   std::lock_guard<std::mutex> g(mutex);
                                   toBrowser.push_back(m);
                                   changed.notify_all();
                               },
                               [](const std::string&) {}};

    // The sender record stands for what the browser itself states, while userInfo is what the page
    // wrote; tests vary the two separately.
    static json envelope(int seq, const json& userInfo, const std::string& origin = kOrigin) {
        return {{"seq", seq}, {"name", "request"}, {"sender", {{"origin", origin}, {"url", origin + "/page"}}}, {"userInfo", userInfo}};
    }
    // Reads the domain afresh at each call; one that does not exist counts as empty.
    ulvex::plist::Dict stored() { return ulvex::defaults::readDomain(endpoint.suite).value_or(ulvex::plist::Dict{}); }
    // Waits for a total of n messages since the fixture was built, not for n further ones.
    bool waitFor(size_t n) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return toBrowser.size() >= n; });
    }
};

TEST_F(ExtensionSideTest, PagesOutsideTheAllowListAndRequestsWithoutParamAreNotServed) {
    // The page's own claim of an origin counts for nothing: only the browser's sender record does.
    side.fromBrowser(envelope(1, {{"param", R"({"func":"isExtensionOK"})"}, {"origin", kOrigin}}, "https://evil.example"));
    side.fromBrowser(envelope(2, {{"noparam", "x"}}));
    // Here param exists but is a number, which is refused like a missing one.
    side.fromBrowser(envelope(3, {{"param", 5}}));
    side.fromBrowser({{"seq", 4}, {"userInfo", {{"param", "{}"}}}});  // no sender at all
    ASSERT_EQ(toBrowser.size(), 4u);
    // A refusal is still answered, with the request's seq and done but no userInfo, so the page's
    // call does not stay open.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(toBrowser[i], json({{"seq", i + 1}, {"done", true}}));
    EXPECT_TRUE(stored().empty());
    EXPECT_EQ(side.pending(), 0u);
}

TEST_F(ExtensionSideTest, IdenticalRequestsInFlightAreKeptApartAndRepliesFindTheirRequest) {
    const json userInfo = {{"param", R"({"func":"isExtensionOK"})"}};
    side.fromBrowser(envelope(10, userInfo));
    side.fromBrowser(envelope(11, userInfo));
    // A snapshot: the replies below are built from it, so an id can be answered a second time
    // after its request is settled.
    const ulvex::plist::Dict parked = stored();
    ASSERT_EQ(parked.size(), 2u) << "two entries, not one overwritten";
    std::vector<std::string> ids;
    // The ids come in the dictionary's order, not the order of sending, so ids[1] need not belong
    // to seq 11.
    for (const auto& [id, value] : parked) {
        const json request = bridge::toJson(value);
        EXPECT_EQ(request["HVRRequestId"], id) << "stored under the extension's own id, which travels beside param";
        EXPECT_EQ(request["param"], userInfo["param"]);
        ids.push_back(id);
    }
    EXPECT_EQ(ids[0].size(), 32u);

    // Answer the second first; a reply for an unknown id and a repeated one go nowhere.
    auto reply = [&](const std::string& id, const std::string& ret) {
        json r = bridge::toJson(parked.at(id));
        r["ret"] = ret;
        r["func"] = "isExtensionOK";
        side.fromContainingApp(r.dump());
    };
    reply(ids[1], "second");
    reply(ids[1], "again");
    side.fromContainingApp(json({{"HVRRequestId", "ffff"}, {"ret", "0"}}).dump());
    reply(ids[0], "first");
    // Four replies went in and two came out: the repeated and the unknown one were dropped.
    ASSERT_EQ(toBrowser.size(), 2u);
    // Which seq belongs to which id is not known here, so the test asks just that they differ and
    // then matches ret by id.
    EXPECT_NE(toBrowser[0]["seq"], toBrowser[1]["seq"]);
    for (const json& m : toBrowser) {
        EXPECT_EQ(m["name"], "message");
        const std::string id = m["userInfo"]["HVRRequestId"];
        EXPECT_EQ(m["userInfo"]["ret"], id == ids[1] ? "second" : "first");
    }
    EXPECT_EQ(side.pending(), 0u);
}

TEST_F(ExtensionSideTest, MessagesTooLargeToCarryAreAnsweredWithTheErrorCode) {
    ::setenv("ULVEX_BRIDGE_MESSAGE_MAX", "1000", 1);
    ulvex::settings::reload();
    // szData alone fills the 1000 bytes, so the JSON around it takes the message over the limit.
    side.fromBrowser(envelope(1, {{"param", json({{"func", "Sign"}, {"szData", std::string(1000, 'x')}}).dump()}}));
    ::unsetenv("ULVEX_BRIDGE_MESSAGE_MAX");
    ulvex::settings::reload();
    ASSERT_EQ(toBrowser.size(), 1u);
    EXPECT_EQ(toBrowser[0]["seq"], 1);
    EXPECT_EQ(toBrowser[0]["userInfo"]["ret"], "-106");
    EXPECT_EQ(toBrowser[0]["userInfo"]["func"], "Sign");
    EXPECT_TRUE(stored().empty()) << "nothing parked";

    // A reply over the browser's 1 MiB limit.
    side.fromBrowser(envelope(2, {{"param", R"({"func":"Sign"})"}}));
    const std::string id = stored().begin()->first;
    // 1100000 characters exceed 1 MiB, which is 1048576 bytes.
    side.fromContainingApp(json({{"HVRRequestId", id}, {"func", "Sign"}, {"ret", std::string(1100000, 'A')}}).dump());
    ASSERT_EQ(toBrowser.size(), 2u);
    // The oversized ret is replaced by the code, while id and func stay, so the page can still
    // tell which call failed.
    EXPECT_EQ(toBrowser[1]["userInfo"], json({{"HVRRequestId", id}, {"func", "Sign"}, {"ret", "-106"}}));
}

// The whole round over the distributed notification centre: the request notification names the
// parked entry, the containing app's reply comes back on the extension's own notification.
TEST_F(ExtensionSideTest, RoundTripThroughTheNotificationCentre) {
    // Must come before the request, or the reply's notification would find no listener.
    ASSERT_TRUE(side.start());
    // Plays the containing app within the test process: it answers one function and sends its
    // reply as a distributed notification.
    bridge::RequestHandler handler(endpoint, {{"isExtensionOK", [](const json&) { return std::optional<std::string>("0"); }}},
                                   [](const std::string&) {}, bridge::RequestHandler::distributedSend(endpoint));
    auto& center = ulvex::ui::DistributedNotificationCenter::defaultCenter();
    const auto token = center.addObserver(
        this, bridge::kRequestNotification, std::nullopt,
        [&](const ulvex::ui::DistributedNotification& note) { handler.handle(note.object.value_or("")); },
        ulvex::ui::DistributedNotificationCenter::Delivery::ReceiverThread);
    ASSERT_NE(token, 0u);
    // bankRef stands beside param, not in it, and must still come back with the reply.
    side.fromBrowser(envelope(5, {{"param", R"({"func":"isExtensionOK"})"}, {"bankRef", "r"}}));
    ASSERT_TRUE(waitFor(1));
    // The observer refers to the local handler, so it is removed before the handler goes out of
    // scope.
    center.removeObserver(token);
    EXPECT_EQ(toBrowser[0]["seq"], 5);
    EXPECT_EQ(toBrowser[0]["userInfo"]["ret"], "0");
    EXPECT_EQ(toBrowser[0]["userInfo"]["bankRef"], "r");
    // A finished round leaves no entry behind in the shared domain.
    EXPECT_TRUE(stored().empty());
}

}  // namespace
