// Hotplug callbacks and event handling over the bus's event stream. Arrivals and removals are
// delivered from libusb_handle_events*, the already-present keys from the registration itself
// when LIBUSB_HOTPLUG_ENUMERATE is given. When the bus goes away every reported key leaves; when
// it comes back its keys arrive.
#include <poll.h>
#include <unistd.h>

#include <algorithm>

#include "BusLink.h"
#include "Objects.h"

using keysim::bus::Event;
using keysim::bus::KeyInfo;
using keysim::bus::Op;
using keysim::bus::WireReader;
using keysim::bus::WireWriter;

namespace standin {
namespace {

constexpr auto kWatchRetry = std::chrono::milliseconds(500);

struct Pending {
    libusb_hotplug_event event;
    libusb_device* device;  // one reference, dropped after delivery
};

bool matches(const HotplugCallback& cb, libusb_hotplug_event event, const libusb_device* dev) {
    const libusb_device_descriptor& d = dev->descriptor;
    return (cb.events & event) && (cb.vendor == LIBUSB_HOTPLUG_MATCH_ANY || cb.vendor == d.idVendor) &&
           (cb.product == LIBUSB_HOTPLUG_MATCH_ANY || cb.product == d.idProduct) &&
           (cb.deviceClass == LIBUSB_HOTPLUG_MATCH_ANY || cb.deviceClass == d.bDeviceClass);
}

// Records one bus event and queues it for the callbacks. ctx->mutex held.
void noteEvent(libusb_context* ctx, Event event, const KeyInfo& info, std::vector<Pending>& out) {
    if (event == Event::Arrived) {
        if (!ctx->reported.emplace(info.id, info).second) return;
        out.push_back({LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED, libusb_ref_device(deviceFor(ctx, info))});
        return;
    }
    if (!ctx->reported.erase(info.id)) return;
    auto it = ctx->devices.find(info.id);
    libusb_device* dev;
    if (it != ctx->devices.end()) {
        dev = it->second;  // the cache's reference passes to the delivery
        ctx->devices.erase(it);
    } else {
        dev = makeDevice(info);
    }
    out.push_back({LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT, dev});
}

// A reported key that left while no event said so. ctx->mutex held.
void noteLeft(libusb_context* ctx, uint32_t id, std::vector<Pending>& out) {
    auto it = ctx->reported.find(id);
    if (it == ctx->reported.end()) return;
    const KeyInfo info = it->second;
    noteEvent(ctx, Event::Left, info, out);
}

// The event stream ended: every reported key is gone. ctx->mutex held.
void lostBus(libusb_context* ctx, std::vector<Pending>& out) {
    if (ctx->watchFd >= 0) ::close(ctx->watchFd);
    ctx->watchFd = -1;
    std::vector<uint32_t> ids;
    for (const auto& r : ctx->reported) ids.push_back(r.first);
    for (uint32_t id : ids) noteLeft(ctx, id, out);
    for (auto& d : ctx->devices) libusb_unref_device(d.second);
    ctx->devices.clear();
}

// Opens the event stream when it is not open; the keys on the bus that were not reported yet
// arrive, and reported ones that are no longer there leave. ctx->mutex held.
void openWatch(libusb_context* ctx, std::vector<Pending>& out) {
    if (ctx->watchFd >= 0) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - ctx->lastWatchAttempt < kWatchRetry) return;
    ctx->lastWatchAttempt = now;
    int fd = connectBus();
    if (fd < 0) return;
    Bytes reply;
    if (exchange(fd, WireWriter().u8(static_cast<uint8_t>(Op::Watch)), reply) != LIBUSB_SUCCESS) {
        ::close(fd);
        return;
    }
    std::vector<KeyInfo> keys;
    try {
        keys = keysim::bus::readKeyList(reply);
    } catch (const keysim::bus::WireError&) {
        ::close(fd);
        return;
    }
    ctx->watchFd = fd;
    std::set<uint32_t> present;
    for (const auto& k : keys) present.insert(k.id);
    std::vector<uint32_t> gone;
    for (const auto& [id, info] : ctx->reported)
        if (!present.count(id)) gone.push_back(id);
    for (uint32_t id : gone) noteLeft(ctx, id, out);
    for (const auto& k : keys) noteEvent(ctx, Event::Arrived, k, out);
}

// Hands queued events to the callbacks that want them, without the context's lock (callbacks call
// back into the library). A callback that returns 1 is deregistered.
// onlyHandle: deliver to that callback alone; skipHandle: to every callback but that one.
void deliver(libusb_context* ctx, std::vector<Pending>& pending, int onlyHandle = 0, int skipHandle = 0) {
    for (auto& p : pending) {
        std::vector<HotplugCallback> targets;
        {
            std::lock_guard<std::mutex> lock(ctx->mutex);
            for (const auto& cb : ctx->callbacks)
                if ((onlyHandle == 0 || cb.handle == onlyHandle) && cb.handle != skipHandle && matches(cb, p.event, p.device)) targets.push_back(cb);
        }
        for (const auto& cb : targets) {
            {
                std::lock_guard<std::mutex> lock(ctx->mutex);
                auto still = std::find_if(ctx->callbacks.begin(), ctx->callbacks.end(),
                                          [&](const HotplugCallback& c) { return c.handle == cb.handle; });
                if (still == ctx->callbacks.end()) continue;
            }
            if (cb.fn(ctx, p.device, p.event, cb.userData) == 1) libusb_hotplug_deregister_callback(ctx, cb.handle);
        }
        libusb_unref_device(p.device);
    }
    pending.clear();
}

int handleEvents(libusb_context* ctx, const struct timeval* tv, int* completed) {
    ctx = contextOf(ctx);
    if (!ctx) return LIBUSB_ERROR_INVALID_PARAM;
    std::lock_guard<std::mutex> events(ctx->events);
    if (completed && *completed) return LIBUSB_SUCCESS;
    int timeoutMs = tv ? static_cast<int>(tv->tv_sec * 1000 + tv->tv_usec / 1000) : 60000;
    std::vector<Pending> pending;
    int watchFd;
    {
        std::lock_guard<std::mutex> lock(ctx->mutex);
        if (!ctx->callbacks.empty()) openWatch(ctx, pending);
        watchFd = ctx->watchFd;
        if (watchFd < 0 && !ctx->callbacks.empty())
            timeoutMs = std::min<int>(timeoutMs, static_cast<int>(kWatchRetry.count()));
    }
    if (!pending.empty()) {
        deliver(ctx, pending);
        timeoutMs = 0;
    }
    for (;;) {
        pollfd fds[2] = {{ctx->wake[0], POLLIN, 0}, {watchFd, POLLIN, 0}};
        const int n = ::poll(fds, watchFd >= 0 ? 2 : 1, timeoutMs);
        if (n <= 0) break;
        if (fds[0].revents & POLLIN) {
            char buf[64];
            while (::read(ctx->wake[0], buf, sizeof buf) > 0) {
            }
        }
        if (watchFd < 0 || !(fds[1].revents & (POLLIN | POLLHUP | POLLERR))) break;
        Bytes frame;
        {
            std::lock_guard<std::mutex> lock(ctx->mutex);
            if (!keysim::bus::recvFrame(watchFd, frame)) {
                lostBus(ctx, pending);
                watchFd = -1;
            } else {
                try {
                    WireReader r(frame);
                    const auto event = static_cast<Event>(r.u8());
                    noteEvent(ctx, event, keysim::bus::readKeyInfo(r), pending);
                } catch (const keysim::bus::WireError&) {
                    lostBus(ctx, pending);
                    watchFd = -1;
                }
            }
        }
        deliver(ctx, pending);
        timeoutMs = 0;  // take what else is waiting, then return
    }
    return LIBUSB_SUCCESS;
}

}  // namespace

void closeHotplug(libusb_context* ctx) {
    std::lock_guard<std::mutex> lock(ctx->mutex);
    if (ctx->watchFd >= 0) ::close(ctx->watchFd);
    ctx->watchFd = -1;
    for (auto& d : ctx->devices) libusb_unref_device(d.second);
    ctx->devices.clear();
    ctx->callbacks.clear();
}

}  // namespace standin

using namespace standin;

extern "C" {

int LIBUSB_CALL libusb_hotplug_register_callback(libusb_context* ctx, int events, int flags, int vendor_id,
                                                 int product_id, int dev_class, libusb_hotplug_callback_fn cb_fn,
                                                 void* user_data, libusb_hotplug_callback_handle* callback_handle) {
    ctx = contextOf(ctx);
    auto inRange = [](int v, int max) { return v == LIBUSB_HOTPLUG_MATCH_ANY || (v >= 0 && v <= max); };
    if (!ctx || !cb_fn || events == 0 || (events & ~(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT)) ||
        !inRange(vendor_id, 0xFFFF) || !inRange(product_id, 0xFFFF) || !inRange(dev_class, 0xFF))
        return LIBUSB_ERROR_INVALID_PARAM;
    std::vector<Pending> fresh, enumerated;
    int handle;
    const bool enumerate = flags & LIBUSB_HOTPLUG_ENUMERATE;
    {
        std::lock_guard<std::mutex> lock(ctx->mutex);
        handle = ctx->nextHandle++;
        ctx->callbacks.push_back(HotplugCallback{handle, events, flags, vendor_id, product_id, dev_class, cb_fn, user_data});
        ctx->lastWatchAttempt = {};
        openWatch(ctx, fresh);  // keys (dis)appeared since the stream was last open: news for the others
        if (enumerate) {
            for (const auto& r : ctx->reported)
                enumerated.push_back({LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED, libusb_ref_device(deviceFor(ctx, r.second))});
        }
    }
    if (callback_handle) *callback_handle = handle;
    deliver(ctx, fresh, 0, handle);
    deliver(ctx, enumerated, handle);
    return LIBUSB_SUCCESS;
}

void LIBUSB_CALL libusb_hotplug_deregister_callback(libusb_context* ctx, libusb_hotplug_callback_handle callback_handle) {
    ctx = contextOf(ctx);
    if (!ctx) return;
    {
        std::lock_guard<std::mutex> lock(ctx->mutex);
        ctx->callbacks.erase(std::remove_if(ctx->callbacks.begin(), ctx->callbacks.end(),
                                            [&](const HotplugCallback& c) { return c.handle == callback_handle; }),
                             ctx->callbacks.end());
    }
    libusb_interrupt_event_handler(ctx);
}

void LIBUSB_CALL libusb_interrupt_event_handler(libusb_context* ctx) {
    ctx = contextOf(ctx);
    if (ctx && ctx->wake[1] >= 0) (void)!::write(ctx->wake[1], "w", 1);
}

int LIBUSB_CALL libusb_handle_events_timeout_completed(libusb_context* ctx, struct timeval* tv, int* completed) {
    return handleEvents(ctx, tv, completed);
}

int LIBUSB_CALL libusb_handle_events_timeout(libusb_context* ctx, struct timeval* tv) {
    return handleEvents(ctx, tv, nullptr);
}

int LIBUSB_CALL libusb_handle_events_completed(libusb_context* ctx, int* completed) {
    return handleEvents(ctx, nullptr, completed);
}

int LIBUSB_CALL libusb_handle_events(libusb_context* ctx) { return handleEvents(ctx, nullptr, nullptr); }

}  // extern "C"
