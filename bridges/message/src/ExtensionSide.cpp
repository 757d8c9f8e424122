/*
 * Carries requests from the browser to the containing app and matches the replies that come back.
 * fromBrowser gives a request a fresh id, notes the browser's seq under it in m_pending, stores
 * the request in the suite and posts a notification naming the id. The reply reaches
 * fromContainingApp through the observer set up by start, where the id leads back to the seq. Both
 * paths share m_pending under m_mutex, since replies are delivered on the receiver's thread. start
 * has to succeed before replies can arrive.
 */
#include "bridges/ExtensionSide.h"

#include <openssl/rand.h>

#include "platform/UserDefaults.h"

namespace bridge {

// Sixteen random bytes as 32 hex digits, 0xA7 becoming "a7". The id is also the key in the shared
// suite, so it must not collide with one from another process. Empty when the random source fails.
std::string newRequestId() {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) return {};
    static const char hex[] = "0123456789abcdef";
    std::string id;
    for (unsigned char b : bytes) {
        id += hex[b >> 4];
        id += hex[b & 15];
    }
    return id;
}

ExtensionSide::ExtensionSide(Endpoint endpoint, ToBrowser toBrowser, Log log)
    : m_endpoint(std::move(endpoint)), m_toBrowser(std::move(toBrowser)), m_log(std::move(log)) {}

ExtensionSide::~ExtensionSide() {
    if (m_token) ulvex::ui::DistributedNotificationCenter::defaultCenter().removeObserver(m_token);
}

bool ExtensionSide::start() {
    // The callback holds this, so the object must stay in place until the destructor removes the
    // observer. Name and object match what RequestHandler::distributedSend posts.
    m_token = ulvex::ui::DistributedNotificationCenter::defaultCenter().addObserver(
        this, m_endpoint.extensionId, std::string(kMessageName),
        [this](const ulvex::ui::DistributedNotification& note) {
            const auto it = note.userInfo.find("userInfo");
            if (it != note.userInfo.end()) fromContainingApp(it->second);
        },
        ulvex::ui::DistributedNotificationCenter::Delivery::ReceiverThread);
    return m_token != 0;
}

void ExtensionSide::fromBrowser(const json& envelope) {
    // Without a seq there is nothing to address an answer to, so the message is dropped silently;
    // later refusals still send finish.
    if (!envelope.is_object() || !envelope.contains("seq")) return;
    const json seq = envelope["seq"];
    const json sender = envelope.value("sender", json::object());
    const std::string origin = sender.is_object() ? sender.value("origin", "") : "";
    const std::string url = sender.is_object() ? sender.value("url", "") : "";
    const json userInfo = envelope.value("userInfo", json());
    m_log("The extension received a message (" + envelope.value("name", "") + ") from a script injected into (" + url +
          ") with userInfo (" + dumpText(userInfo) + ")");

    if (!originAllowed(origin)) {
        m_log("The page's origin (" + origin + ") is not served");
        return finish(seq);
    }
    if (!userInfo.is_object() || !userInfo.contains(kParamKey) || !userInfo[kParamKey].is_string()) {
        m_log("The message has no \"param\" text; ignored");
        return finish(seq);
    }
    json request = userInfo;
    const std::string id = newRequestId();
    if (id.empty()) return finish(seq);
    // Overwrites whatever the page may have put under this key. It precedes the size check because
    // the id is stored with the request.
    request[kRequestIdKey] = id;
    if (dumpText(request).size() > messageCap()) {
        const json args = json::parse(userInfo[kParamKey].get<std::string>(), nullptr, false);
        m_log("The request is larger than " + std::to_string(messageCap()) + " bytes");
        return answer(seq, tooLargeReply(request, args.is_object() ? textArgument(args, "func").value_or("") : ""));
    }
    {
        // Recorded before the post: the reply may arrive on the receiver's thread before post
        // returns, and would be discarded if the id were not yet known.
        std::lock_guard<std::mutex> guard(m_mutex);
        m_pending[id] = seq;
    }
    auto stored = toPlist(request);
    ulvex::defaults::Suite suite(m_endpoint.suite);
    ulvex::ui::DistributedNotification note;
    note.name = kRequestNotification;
    note.object = id;
    // The order matters: the request must be stored and synchronized before the notification tells
    // the other process to fetch it. A failure at any step undoes both the stored request and the
    // pending entry.
    if (!stored || !suite.setObject(id, std::move(*stored)) || !suite.synchronize() ||
        !ulvex::ui::DistributedNotificationCenter::defaultCenter().post(note)) {
        m_log("The request could not be passed to the containing app");
        suite.removeObjectForKey(id);
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_pending.erase(id);
        }
        finish(seq);
    }
}

void ExtensionSide::fromContainingApp(const std::string& userInfoText) {
    json reply = json::parse(userInfoText, nullptr, false);
    if (!reply.is_object()) return;
    m_log("The extension received a message (" + std::string(kMessageName) + ") from a application with userInfo (" +
          dumpText(reply) + ")");
    const auto idIt = reply.find(kRequestIdKey);
    if (idIt == reply.end() || !idIt->is_string()) return;
    json seq;
    {
        // Looking up and erasing under one lock lets a single reply win for each id. The lock ends
        // before answer, so the browser callback runs without it.
        std::lock_guard<std::mutex> guard(m_mutex);
        const auto it = m_pending.find(idIt->get<std::string>());
        if (it == m_pending.end()) return;  // another browser's request, or already answered
        seq = it->second;
        m_pending.erase(it);
    }
    answer(seq, reply);
}

std::size_t ExtensionSide::pending() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_pending.size();
}

// Ends a request that has no reply; the browser side gets done in place of a userInfo.
void ExtensionSide::finish(const json& seq) { m_toBrowser(json{{"seq", seq}, {"done", true}}); }

void ExtensionSide::answer(const json& seq, const json& userInfo) {
    json out = {{"seq", seq}, {"name", kMessageName}, {"userInfo", userInfo}};
    // The whole envelope is measured, since seq and name count toward the browser's limit as well.
    if (dumpText(out).size() <= kBrowserMessageMax) return m_toBrowser(out);
    const auto func = userInfo.find("func");
    out["userInfo"] = tooLargeReply(userInfo, func != userInfo.end() && func->is_string() ? func->get<std::string>() : "");
    m_toBrowser(out);
}

}  // namespace bridge

