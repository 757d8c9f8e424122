// The in-process notification centre: observers by name and sender, delivered synchronously on
// the posting thread.
#pragma once
#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/UiApi.h"

namespace ulvex {
namespace ui {

using UserInfo = std::map<std::string, std::any>;

struct ULVEX_UI_API Notification {
    std::string name;
    const void* object = nullptr;       // the sender, or null
    std::optional<UserInfo> userInfo;   // absent: no user information

    // A user-info value that is an integer number of any width (or a bool), as long long.
    std::optional<long long> intValue(const std::string& key) const;
    // The user-info value of key, or null.
    const std::any* value(const std::string& key) const;
};

class ULVEX_UI_API NotificationCenter {
public:
    using Handler = std::function<void(const Notification&)>;
    using Token = std::uint64_t;

    static NotificationCenter& defaultCenter();

    // Calls handler for every notification whose name equals name ("" for any) from object
    // (null for any sender). observer is only a tag for removeObserver(observer).
    Token addObserver(const void* observer, const std::string& name, const void* object, Handler handler);

    // Stops the deliveries. When a delivery to one of these observers is running on another
    // thread, waits until it has returned, so that the observer may be destroyed afterwards;
    // handlers must therefore never wait for the thread that removes them.
    void removeObserver(Token token);
    void removeObserver(const void* observer);

    // Delivers to the matching observers on the calling thread, in the order they were added.
    void post(const std::string& name, const void* object = nullptr,
              std::optional<UserInfo> userInfo = std::nullopt);

    NotificationCenter();
    ~NotificationCenter();
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

private:
    struct Entry;
    void removeWhere(const std::function<bool(const Entry&)>& pred);
    void retire(const std::vector<std::shared_ptr<Entry>>& entries);
    std::mutex m_lock;
    std::vector<std::shared_ptr<Entry>> m_entries;
    Token m_next = 1;
};

// Observations that end with their owner: removes every token it added when destroyed.
class ULVEX_UI_API ObserverSet {
public:
    explicit ObserverSet(NotificationCenter& center = NotificationCenter::defaultCenter()) : m_center(center) {}
    ~ObserverSet() { clear(); }
    ObserverSet(const ObserverSet&) = delete;
    ObserverSet& operator=(const ObserverSet&) = delete;

    void add(const std::string& name, const void* object, NotificationCenter::Handler handler);
    void clear();

private:
    NotificationCenter& m_center;
    std::vector<NotificationCenter::Token> m_tokens;
};

}  // namespace ui
}  // namespace ulvex
