/*
 * Checks a page request on its way from argument parsing to reply: reading typed arguments, the
 * origin gate, the trip through property lists, and the request handler. In the handler tests a
 * dictionary is stored in a defaults suite under a key and handle is called with that key; the
 * handler takes the entry, runs the operation named in its param and passes the reply to a
 * callback that records it. The fixture holds these records, so storing must come before handle,
 * and checking after it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "TestRoot.h"
#include "bridges/RequestHandler.h"
#include "platform/Settings.h"
#include "platform/UserDefaults.h"

using bridge::json;

namespace {

// Sets an environment setting for one test.
struct ScopedSetting {
    // The environment is changed first and the settings are reloaded after it, so that the code
    // under test sees the new value.
    ScopedSetting(const char* name, const std::string& value) : m_name(name) {
        ::setenv(name, value.c_str(), 1);
        ulvex::settings::reload();
    }
    // The variable is unset, not put back to an earlier value, so two of these for the same name
    // must not be nested.
    ~ScopedSetting() {
        ::unsetenv(m_name);
        ulvex::settings::reload();
    }
    // Only the pointer is kept, so the name must outlive the object; the tests pass string
    // literals.
    const char* m_name;
};

// Numbers lose their fraction (2.9 gives 2). Texts are read up to the first character that does
// not fit: "  -12abc" gives -12, and "" or "abc" gives 0, not nothing. Values beyond int stop at
// its limits. Booleans, null, arrays, objects and missing keys give no value, which an operation
// can tell apart from 0.
TEST(BridgeMessage, NumbersAcceptNumbersAndNumericTextsTextsOnlyStrings) {
    const json args = json::parse(R"({"n": 2, "f": 2.9, "neg": -7, "s": "  -12abc", "e": "", "x": "abc",
        "big": "99999999999", "b": true, "z": null, "a": [1], "o": {}, "t": "text"})");
    struct Case {
        const char* key;
        std::optional<int> number;
        std::optional<std::string> text;
    } cases[] = {
        {"n", 2, std::nullopt},          {"f", 2, std::nullopt},        {"neg", -7, std::nullopt},
        {"s", -12, "  -12abc"},          {"e", 0, ""},                  {"x", 0, "abc"},
        {"big", 2147483647, "99999999999"}, {"b", std::nullopt, std::nullopt}, {"z", std::nullopt, std::nullopt},
        {"a", std::nullopt, std::nullopt}, {"o", std::nullopt, std::nullopt}, {"t", 0, "text"},
        {"missing", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(bridge::intArgument(args, c.key), c.number);
        EXPECT_EQ(bridge::textArgument(args, c.key), c.text);
    }
    // The lower limit is written as a subtraction because 2147483648 does not fit an int before
    // the minus sign is applied.
    EXPECT_EQ(bridge::intValue("-99999999999"), -2147483647 - 1);
    EXPECT_EQ(bridge::utf16Length("a中😀"), 4u) << "one, one and a surrogate pair";
}

TEST(BridgeMessage, OriginsComeFromTheAllowListOrTheSignInHost) {
    EXPECT_TRUE(bridge::originAllowed("https://ebank.varno.example"));
    // The whole origin has to match: another scheme, a longer host that merely begins with the
    // allowed one, a different host and an empty text are all refused.
    for (const char* refused : {"http://ebank.varno.example", "https://ebank.varno.example.evil", "https://other", ""})
        EXPECT_FALSE(bridge::originAllowed(refused)) << refused;
    // The blank after the comma is deliberate: the second entry must still match without it.
    ScopedSetting list("ULVEX_BRIDGE_ALLOWED_ORIGINS", "http://127.0.0.1:8080, https://bank.example");
    EXPECT_TRUE(bridge::originAllowed("http://127.0.0.1:8080"));
    EXPECT_TRUE(bridge::originAllowed("https://bank.example"));
    EXPECT_FALSE(bridge::originAllowed("https://ebank.varno.example")) << "the setting replaces the default";
    // Same host as an allowed entry, but the port differs.
    EXPECT_FALSE(bridge::originAllowed("http://127.0.0.1:8081"));
}

TEST(BridgeMessage, DictionariesSurviveThePropertyList) {
    const json page = json::parse(R"({"param": "{}", "n": 3, "r": 1.5, "b": false, "list": ["x", 2], "nested": {"k": "v"}})");
    // Types have to survive as well as values: a false that came back as the number 0 would not
    // compare equal.
    EXPECT_EQ(bridge::toJson(*bridge::toPlist(page)), page);
}

// The host's side with stand-in operations: what is stored is taken once, replies carry the stored
// dictionary, and requests that cannot be answered get no reply.
class HandlerTest : public ::testing::Test {
protected:
    bridge::Endpoint endpoint{"test.suite", "test.extension"};
    std::vector<json> sent;
    std::vector<std::string> logged;
    int runs = 0;
    bool sendWorks = true;

    // The callbacks capture the fixture, so the handler must not outlive the test. Echo returns
    // nothing when "text" is missing or not a string, which serves as the case of an operation
    // that declines.
    bridge::RequestHandler handler() {
        std::vector<bridge::Operation> ops = {
            {"Echo", [this](const json& args) -> std::optional<std::string> {
                 ++runs;
                 return bridge::textArgument(args, "text");
             }},
        };
        return bridge::RequestHandler(endpoint, ops, [this](const std::string& l) { logged.push_back(l); },
                                      [this](const json& reply) {
                                          // Recorded before the result is returned, so sent also
                                          // holds replies whose sending is reported as failed.
                                          sent.push_back(reply);
                                          return sendWorks;
                                      });
    }
    // The assertion leaves only this helper, not the calling test, when storing fails.
    void store(const std::string& key, const json& dict) {
        ASSERT_TRUE(ulvex::defaults::Suite(endpoint.suite).setObject(key, *bridge::toPlist(dict)));
    }
    ulvex::test::TestRoot root;
};

TEST_F(HandlerTest, ReplyIsTheStoredDictionaryAndASecondNotificationGetsNothing) {
    store("id1", {{"param", R"({"func":"Echo","text":"你好"})"}, {"HVRRequestId", "id1"}, {"page", 7}});
    auto h = handler();
    h.handle("id1");
    // The first call removed the entry, so this one finds nothing under the key and sends nothing.
    h.handle("id1");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["ret"], "你好");
    EXPECT_EQ(sent[0]["func"], "Echo");
    EXPECT_EQ(sent[0]["page"], 7) << "other keys pass through";
    EXPECT_EQ(sent[0]["HVRRequestId"], "id1");
    EXPECT_FALSE(ulvex::defaults::Suite(endpoint.suite).objectForKey("id1").has_value()) << "taken from the suite";
}

TEST_F(HandlerTest, UnanswerableRequestsGetNoReply) {
    const json requests[] = {
        {{"param", R"({"func":"Unknown"})"}},
        {{"param", R"({"func":"Echo"})"}},           // argument missing
        {{"param", R"({"func":"Echo","text":5})"}},  // a number where a text belongs
        {{"param", R"({"text":"x"})"}},              // no func
        {{"param", "not json"}},
        {{"param", R"(["Echo"])"}},
        {{"other", "no param"}},
    };
    auto h = handler();
    int n = 0;
    for (const json& r : requests) {
        const std::string key = "k" + std::to_string(n++);
        store(key, r);
        h.handle(key);
        // The entry is taken even when no reply follows, so an unanswerable request does not stay
        // in the suite.
        EXPECT_FALSE(ulvex::defaults::Suite(endpoint.suite).objectForKey(key).has_value());
    }
    EXPECT_TRUE(sent.empty());
    ASSERT_FALSE(logged.empty());
    EXPECT_EQ(logged[0].rfind("dic->", 0), 0u) << "a parse failure is logged";
}

TEST_F(HandlerTest, ReplyTooLargeToCarryAnswersTheErrorCode) {
    // The limit lies between the two requests: 300 characters of text cannot fit in 200, while the
    // "small" reply does.
    ScopedSetting cap("ULVEX_BRIDGE_MESSAGE_MAX", "200");
    store("big", {{"param", json({{"func", "Echo"}, {"text", std::string(300, 'x')}}).dump()}, {"HVRRequestId", "big"}});
    store("unsent", {{"param", R"({"func":"Echo","text":"small"})"}, {"HVRRequestId", "unsent"}});
    auto h = handler();
    h.handle("big");
    // Switched only after "big", so that its error reply counts as delivered.
    sendWorks = false;
    h.handle("unsent");
    // One entry for "big", whose oversized reply never reaches the callback, and two for "unsent":
    // the failed reply and then the code.
    ASSERT_EQ(sent.size(), 3u);
    // Compared as a whole: the error reply carries just these three keys and drops the stored
    // param, which is what made the message too large.
    EXPECT_EQ(sent[0], json({{"HVRRequestId", "big"}, {"func", "Echo"}, {"ret", "-106"}}));
    EXPECT_EQ(sent[1]["ret"], "small") << "first the reply";
    EXPECT_EQ(sent[2], json({{"HVRRequestId", "unsent"}, {"func", "Echo"}, {"ret", "-106"}})) << "then the code";
}

}  // namespace
