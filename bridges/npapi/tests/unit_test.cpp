// The plug-in's parts that need neither a browser nor a key: the signature room against what
// GB18030 and Base64 make of a text, the document origins and the allow-list, and the event
// thread's handling of each event and its end when the monitor cannot be reached.
#include <gtest/gtest.h>
#include <iconv.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "DocumentOrigin.h"
#include "bridges/BridgeMessage.h"
#include "EventWaitFor.h"
#include "SignBuffer.h"
#include "TestRoot.h"
#include "language/HVRLocalized.h"
#include "platform/Settings.h"
#include "platform/ui/NotificationCenter.h"

namespace {

using npplugin::SignBufferSize;

std::string Gb18030(const std::string& utf8) {
    iconv_t cd = iconv_open("GB18030", "UTF-8");
    std::string out(utf8.size() * 4 + 4, '\0');
    char* in = const_cast<char*>(utf8.data());
    char* to = &out[0];
    size_t inLeft = utf8.size(), outLeft = out.size();
    EXPECT_NE(iconv(cd, &in, &inLeft, &to, &outLeft), size_t(-1));
    iconv_close(cd);
    out.resize(out.size() - outLeft);
    return out;
}

// Base64 in 64-character lines, each ended by a line feed, as the signing interface writes it.
size_t Base64LinesLength(size_t bytes) {
    const size_t characters = (bytes + 2) / 3 * 4;
    return characters + (characters + 63) / 64;
}

TEST(SignRoom, HoldsTheTextGrownByGb18030InBase64Lines) {
    EXPECT_EQ(SignBufferSize(0), 8192u) << "an empty text gets the fixed room";
    // Latin letters with accents take 2 bytes in UTF-8 and 4 in GB18030; CJK 3 and 2; ASCII 1 and 1.
    const std::string texts[] = {std::string(3000, 'a'), [] {
                                     std::string s;
                                     for (int i = 0; i < 3000; ++i) s += "\xC3\xA9";  // é
                                     return s;
                                 }(),
                                 [] {
                                     std::string s;
                                     for (int i = 0; i < 3000; ++i) s += "\xE4\xB8\x80";  // 一
                                     return s;
                                 }()};
    for (const std::string& text : texts) {
        const auto room = SignBufferSize(text.size());
        ASSERT_TRUE(room);
        EXPECT_GE(*room, 2 * text.size() + 8192) << "never less than twice the text and the fixed room";
        EXPECT_GE(*room - 8192, Base64LinesLength(Gb18030(text).size())) << "the converted content in Base64 lines";
    }
}

TEST(SignRoom, RefusesLengthsWhoseRoomDoesNotFit32Bits) {
    EXPECT_TRUE(SignBufferSize(1000000000u)) << "a gigabyte still fits";
    EXPECT_FALSE(SignBufferSize(1600000000u));
    EXPECT_FALSE(SignBufferSize(UINT32_MAX));
    EXPECT_FALSE(SignBufferSize(uint64_t(1) << 62)) << "no wrap-around to a small room";
}

TEST(DocumentOrigin, OriginOfUrls) {
    struct Case {
        const char* url;
        const char* origin;  // null: none
    } cases[] = {
        {"https://ebank.varno.example/zoltane6/signIn.do", "https://ebank.varno.example"},
        {"HTTPS://EBank.Varno.Example:443/", "https://ebank.varno.example"},
        {"https://ebank.varno.example:8443/x?y#z", "https://ebank.varno.example:8443"},
        {"http://ebank.varno.example:80", "http://ebank.varno.example"},
        {"https://ebank.varno.example@evil.example/", "https://evil.example"},
        {"https://ebank.varno.example.evil.example/", "https://ebank.varno.example.evil.example"},
        {"https://[::1]:8080/", "https://[::1]:8080"},
        {"file:///etc/passwd", nullptr},
        {"ebank.varno.example/signIn.do", nullptr},
        {"", nullptr},
        {"https://host:12ab/", nullptr},
        {"1http://host/", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const auto origin = bridge::originOf(c.url);
        if (!c.origin) {
            EXPECT_FALSE(origin);
        } else {
            ASSERT_TRUE(origin);
            EXPECT_EQ(*origin, c.origin);
        }
    }
}

TEST(DocumentOrigin, AllowListDefaultsToTheSignInHostOverHttps) {
    unsetenv("ULVEX_BRIDGE_ALLOWED_ORIGINS");
    setenv("ULVEX_MONITOR_SIGNIN_HOST", "Bank.Example", 1);
    EXPECT_TRUE(npplugin::OriginAllowed("https://bank.example/zoltane6/signIn.do"));
    EXPECT_FALSE(npplugin::OriginAllowed("http://bank.example/"));
    EXPECT_FALSE(npplugin::OriginAllowed("https://bank.example.evil.example/"));
    EXPECT_FALSE(npplugin::OriginAllowed("https://ebank.varno.example/")) << "follows the setting";

    setenv("ULVEX_BRIDGE_ALLOWED_ORIGINS", " https://a.example:8443 , not an origin,http://b.example", 1);
    EXPECT_EQ(bridge::allowedOrigins(), (std::vector<std::string>{"https://a.example:8443", "http://b.example"}));
    EXPECT_TRUE(npplugin::OriginAllowed("https://a.example:8443/page"));
    EXPECT_FALSE(npplugin::OriginAllowed("https://a.example/page")) << "another port is another origin";
    EXPECT_FALSE(npplugin::OriginAllowed("https://bank.example/")) << "the list replaces the default";
    unsetenv("ULVEX_BRIDGE_ALLOWED_ORIGINS");
    unsetenv("ULVEX_MONITOR_SIGNIN_HOST");
}

_ULVEX_EVENT_INFO Event(uint32_t type, uint32_t slot) {
    _ULVEX_EVENT_INFO e{};
    e.type = type;
    e.slotId = slot;
    return e;
}

// Arrival clears the language override, also when no page set one; removal tells the dialogs of
// that slot (an unsigned number under "ULVEX_SOLTID"); the data events and unknown types post nothing.
TEST(EventThread, EachEventDoesItsPart) {
    ulvex::test::TestRoot root;
    ulvex::ui::ObserverSet observers;
    std::vector<unsigned> removed;
    observers.add("kDeviceRemoveWindowClose", nullptr, [&](const ulvex::ui::Notification& n) {
        ASSERT_TRUE(n.userInfo);
        const std::any* slot = n.value("ULVEX_SOLTID");
        ASSERT_NE(slot, nullptr);
        removed.push_back(std::any_cast<unsigned>(*slot));
    });

    EXPECT_NE(HVRLocalized::GetValue(std::string("UlangId")), std::string("0"));
    EventWaitFor::HandleEvent(Event(SLOT_DEVICEARRIVAL, 1));
    EXPECT_EQ(HVRLocalized::GetValue(std::string("UlangId")), std::string("0")) << "set although no page chose one";
    HVRLocalized::SetValue(std::string("1033"), std::string("UlangId"), true);
    for (uint32_t type : {uint32_t(DATA_INITTOKEN), uint32_t(DATA_ADDCERT), uint32_t(DATA_DELCERT), 7u})
        EventWaitFor::HandleEvent(Event(type, 1));
    EXPECT_EQ(HVRLocalized::GetValue(std::string("UlangId")), std::string("1033")) << "only an arrival resets it";
    EXPECT_TRUE(removed.empty());
    EventWaitFor::HandleEvent(Event(SLOT_DEVICEREMOVE, 3));
    EXPECT_EQ(removed, std::vector<unsigned>{3});
}

// No monitor: the thread fails four waits, pausing between them, then ends for good; later
// starts do nothing.
TEST(EventThread, EndsAfterTheFourthFailedWaitAndNeverRestarts) {
    ulvex::test::TestRoot root;  // no monitor's socket under this root
    const long long retryMs = ulvex::settings::getInt("PLUGIN_EVENT_RETRY_MS");
    EventWaitFor* watcher = EventWaitFor::sharedEventWaitFor();
    EXPECT_EQ(watcher, EventWaitFor::sharedEventWaitFor());
    const auto started = std::chrono::steady_clock::now();
    watcher->WaitForEvent();
    ASSERT_TRUE(ulvex::test::eventually([&] { return watcher->finished(); }, 30000));
    const auto elapsed = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(watcher->failures(), 4);
    EXPECT_GE(elapsed, std::chrono::milliseconds(3 * retryMs)) << "a pause after each of the first three";

    watcher->WaitForEvent();
    std::this_thread::sleep_for(std::chrono::milliseconds(2 * retryMs));
    EXPECT_EQ(watcher->starts(), 1) << "no second thread";
    EXPECT_EQ(watcher->failures(), 4);
}

}  // namespace
