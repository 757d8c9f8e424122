// The per-user distributed notification centre: notifications between the processes of one
// user, over Unix sockets in a private folder (0700) under the install root; peers of another
// user are refused (SO_PEERCRED).
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/UiApi.h"

namespace ulvex {
namespace ui {

struct ULVEX_UI_API DistributedNotification {
    std::string name;
    std::optional<std::string> object;  // the sender's object text, or none
    std::map<std::string, std::string> userInfo;
};

class ULVEX_UI_API DistributedNotificationCenter {
public:
    using Handler = std::function<void(const DistributedNotification&)>;
    using Token = std::uint64_t;
    enum class Delivery {
        MainQueue,       // the handler runs on the user-interface thread (MainQueue)
        ReceiverThread,  // the handler runs on the centre's own receiving thread
    };

    static DistributedNotificationCenter& defaultCenter();

    // Observes name ("" for any) with object (none for any). The first observer of the process
    // opens its socket. 0 when the private folder is not usable (wrong owner, mode or a link).
    Token addObserver(const void* observer, const std::string& name, const std::optional<std::string>& object,
                      Handler handler, Delivery delivery = Delivery::MainQueue);
    void removeObserver(Token token);
    void removeObserver(const void* observer);

    // Sends to every observing process of this user, this one included. Sockets of processes
    // that have ended are removed. False when the private folder is not usable.
    bool post(const DistributedNotification& note);

    // The private folder: /tmp/.ulvex-dn-<uid> under the install root.
    static std::string folder();

    // The wire form of a notification, and its parse (nullopt for anything malformed).
    static std::string encode(const DistributedNotification& note);
    static std::optional<DistributedNotification> decode(const std::string& bytes);

    DistributedNotificationCenter();
    ~DistributedNotificationCenter();
    DistributedNotificationCenter(const DistributedNotificationCenter&) = delete;
    DistributedNotificationCenter& operator=(const DistributedNotificationCenter&) = delete;

private:
    struct Impl;
    std::shared_ptr<Impl> m_impl;  // shared with deliveries still queued on the main queue
};

}  // namespace ui
}  // namespace ulvex
