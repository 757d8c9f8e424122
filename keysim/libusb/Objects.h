// The libusb objects of the stand-in: a context with its cache of devices seen on the simulated bus
// and its hotplug callbacks, a device (one key as this process knows it) and an open handle (one
// connection to the bus daemon of its own).
#pragma once
#include <libusb.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "bus/Protocol.h"

struct libusb_device {
    std::atomic<int> refs{1};
    keysim::bus::KeyInfo info;
    libusb_device_descriptor descriptor{};
};

struct libusb_device_handle {
    libusb_device* device = nullptr;
    int fd = -1;
    std::mutex mutex;  // one request at a time on the handle's connection
};

namespace standin {

struct HotplugCallback {
    int handle;
    int events;
    int flags;
    int vendor, product, deviceClass;
    libusb_hotplug_callback_fn fn;
    void* userData;
};

}  // namespace standin

struct libusb_context {
    std::mutex mutex;  // guards everything below but the event lock
    std::map<uint32_t, libusb_device*> devices;  // keys on the bus; each entry holds one reference
    std::vector<standin::HotplugCallback> callbacks;
    int nextHandle = 1;
    int watchFd = -1;             // the bus's event stream, while a callback is registered
    std::map<uint32_t, keysim::bus::KeyInfo> reported;  // keys whose arrival the callbacks were told about
    std::chrono::steady_clock::time_point lastWatchAttempt{};
    int wake[2] = {-1, -1};       // wakes an event handler (deregistration, interruption)
    std::mutex events;            // one event handler at a time
};

namespace standin {

// The context a call means: the given one, or the default context of libusb_init(NULL).
libusb_context* contextOf(libusb_context* ctx);

// The cached device of a key, made (with the cache's reference) when first seen. ctx->mutex held.
libusb_device* deviceFor(libusb_context* ctx, const keysim::bus::KeyInfo& info);
// A device object not in any cache (for a key that left before this process saw it).
libusb_device* makeDevice(const keysim::bus::KeyInfo& info);

// Drops the cache and the event stream of a context (libusb_exit).
void closeHotplug(libusb_context* ctx);

}  // namespace standin
