/*
 * Delivers notifications within the process, synchronously on the posting thread. post copies the
 * matching entries under m_lock and calls their handlers after releasing it, so handlers may post,
 * add or remove observers. Removal takes entries out of the list and then waits in retire for
 * handlers running on other threads, which lets an owner be destroyed afterwards. ObserverSet
 * gathers registrations made under one owner and removes them together.
 */
#include "platform/ui/NotificationCenter.h"

#include <algorithm>
#include <condition_variable>
#include <thread>

namespace ulvex {
namespace ui {

// The fields down to handler are set before the entry joins the list and stay fixed; those below
// lock are guarded by it. The entry is shared, so a post in progress keeps it alive after removal.
struct NotificationCenter::Entry {
    Token token;
    const void* observer;
    std::string name;
    const void* object;
    Handler handler;

    std::mutex lock;
    std::condition_variable idle;
    bool active = true;
    int running = 0;
    // Holds one element per running delivery, so a thread appears twice when a handler posts and
    // is reached again.
    std::vector<std::thread::id> runningOn;
};

namespace {

template <class T>
std::optional<long long> asInteger(const std::any& v) {
    // any_cast matches the exact type only: a stored short fails the probe for int, which is why
    // intValue tries one integer type after another.
    if (auto p = std::any_cast<T>(&v)) return static_cast<long long>(*p);
    return std::nullopt;
}

}  // namespace

const std::any* Notification::value(const std::string& key) const {
    if (!userInfo) return nullptr;
    auto it = userInfo->find(key);
    return it == userInfo->end() ? nullptr : &it->second;
}

std::optional<long long> Notification::intValue(const std::string& key) const {
    const std::any* v = value(key);
    if (!v) return std::nullopt;
    for (auto probe : {asInteger<int>, asInteger<unsigned>, asInteger<long>, asInteger<unsigned long>,
                       asInteger<long long>, asInteger<unsigned long long>, asInteger<short>,
                       asInteger<unsigned short>, asInteger<bool>})
        if (auto n = probe(*v)) return n;
    return std::nullopt;
}

NotificationCenter::NotificationCenter() = default;
NotificationCenter::~NotificationCenter() = default;

NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter* center = new NotificationCenter();  // lives as long as the process
    return *center;
}

NotificationCenter::Token NotificationCenter::addObserver(const void* observer, const std::string& name,
                                                          const void* object, Handler handler) {
    auto e = std::make_shared<Entry>();
    e->observer = observer;
    e->name = name;
    e->object = object;
    e->handler = std::move(handler);
    std::lock_guard<std::mutex> guard(m_lock);
    e->token = m_next++;
    m_entries.push_back(e);
    return e->token;
}

void NotificationCenter::retire(const std::vector<std::shared_ptr<Entry>>& entries) {
    const auto self = std::this_thread::get_id();
    for (const auto& e : entries) {
        std::unique_lock<std::mutex> lk(e->lock);
        // Set under the entry's lock, this stops posts that copied the entry earlier but have not
        // started its handler.
        e->active = false;
        // A handler removing itself (or a nested post on this thread) must not wait for itself.
        e->idle.wait(lk, [&] {
            return e->running == 0 ||
                   std::find(e->runningOn.begin(), e->runningOn.end(), self) != e->runningOn.end();
        });
    }
}

void NotificationCenter::removeWhere(const std::function<bool(const Entry&)>& pred) {
    std::vector<std::shared_ptr<Entry>> removed;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (auto it = m_entries.begin(); it != m_entries.end();) {
            if (pred(**it)) {
                removed.push_back(*it);
                it = m_entries.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Called after m_lock is released: a handler being waited for may itself need m_lock to
    // finish.
    retire(removed);
}

void NotificationCenter::removeObserver(Token token) {
    removeWhere([token](const Entry& e) { return e.token == token; });
}

void NotificationCenter::removeObserver(const void* observer) {
    removeWhere([observer](const Entry& e) { return e.observer == observer; });
}

void NotificationCenter::post(const std::string& name, const void* object, std::optional<UserInfo> userInfo) {
    // Observers that a handler adds during this post are not in this list and do not see the
    // notification.
    std::vector<std::shared_ptr<Entry>> matching;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (const auto& e : m_entries)
            if ((e->name.empty() || e->name == name) && (!e->object || e->object == object)) matching.push_back(e);
    }
    Notification note{name, object, std::move(userInfo)};
    const auto self = std::this_thread::get_id();
    for (const auto& e : matching) {
        {
            std::lock_guard<std::mutex> lk(e->lock);
            if (!e->active) continue;
            e->running++;
            e->runningOn.push_back(self);
        }
        // Ends the delivery's bookkeeping also when the handler throws (the exception goes on).
        struct Done {
            Entry& e;
            std::thread::id self;
            ~Done() {
                {
                    std::lock_guard<std::mutex> lk(e.lock);
                    e.running--;
                    // Erases one element only; outer deliveries on the same thread keep theirs.
                    e.runningOn.erase(std::find(e.runningOn.begin(), e.runningOn.end(), self));
                }
                e.idle.notify_all();
            }
        } done{*e, self};
        e->handler(note);
    }
}

void ObserverSet::add(const std::string& name, const void* object, NotificationCenter::Handler handler) {
    m_tokens.push_back(m_center.addObserver(this, name, object, std::move(handler)));
}

void ObserverSet::clear() {
    // Each removal waits for that observer's handler on other threads, so a call made from outside
    // the handlers returns with none of them running.
    for (auto token : m_tokens) m_center.removeObserver(token);
    m_tokens.clear();
}

}  // namespace ui
}  // namespace ulvex
