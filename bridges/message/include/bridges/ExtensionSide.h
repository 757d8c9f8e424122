// The extension's native side of the bridge: parks each page request in the suite under an id of
// its own, wakes the containing app with the request notification, and hands each reply back to
// the browser for the request that sent it. Messages from the browser's service worker are
// envelopes {"seq", "name", "sender": {"origin", "url"}, "userInfo"}: "sender" is what the browser
// itself reports about the page, never what the page wrote. Answers to the browser are
// {"seq", "name": "message", "userInfo"} (a reply) or {"seq", "done": true} (nothing for the page).
#pragma once
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "bridges/BridgeMessage.h"
#include "platform/ui/DistributedNotificationCenter.h"

namespace bridge {

class ExtensionSide {
public:
    using ToBrowser = std::function<void(const json&)>;
    using Log = std::function<void(const std::string&)>;

    ExtensionSide(Endpoint endpoint, ToBrowser toBrowser, Log log);
    ~ExtensionSide();
    ExtensionSide(const ExtensionSide&) = delete;
    ExtensionSide& operator=(const ExtensionSide&) = delete;

    // Observes the containing app's replies; false when the notification centre is not usable.
    bool start();

    // One envelope from the browser.
    void fromBrowser(const json& envelope);

    // One reply of the containing app (the "userInfo" JSON text of its notification).
    void fromContainingApp(const std::string& userInfoText);

    // The requests that wait for a reply.
    std::size_t pending() const;

private:
    void finish(const json& seq);
    void answer(const json& seq, const json& userInfo);

    Endpoint m_endpoint;
    ToBrowser m_toBrowser;
    Log m_log;
    mutable std::mutex m_mutex;
    std::map<std::string, json> m_pending;  // request id -> the browser's seq
    ulvex::ui::DistributedNotificationCenter::Token m_token = 0;
};

// A fresh request id: 32 hexadecimal digits from the system's random source.
std::string newRequestId();

}  // namespace bridge
