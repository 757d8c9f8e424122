// Hotplug through the stand-in: enumeration at registration, arrivals and removals from the event
// handler, filters, deregistration, and a bus that goes away and comes back.
#include <thread>

#include "StandinFixture.h"

using namespace keysim;

namespace {

struct Seen {
    std::vector<std::pair<int, int>> events;  // (event, device address)
    int keepFor = -1;                         // return 1 (deregister) after this many events
};

int LIBUSB_CALL record(libusb_context*, libusb_device* dev, libusb_hotplug_event event, void* user) {
    auto* seen = static_cast<Seen*>(user);
    libusb_device_descriptor d;
    if (libusb_get_device_descriptor(dev, &d) != 0 || d.idVendor != 0x1780) return 0;
    seen->events.emplace_back(event, libusb_get_device_address(dev));
    return seen->keepFor >= 0 && static_cast<int>(seen->events.size()) >= seen->keepFor ? 1 : 0;
}

void pump(libusb_context* ctx, int rounds = 5) {
    for (int i = 0; i < rounds; ++i) {
        timeval tv{0, 20000};
        libusb_handle_events_timeout(ctx, &tv);
    }
}

constexpr int kIn = LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED, kOut = LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT;

}  // namespace

TEST_F(StandinFixture, EnumerationThenArrivalsAndRemovals) {
    const auto a = plug(TransportClass::Hid);
    Seen in, out, quiet;
    libusb_hotplug_callback_handle hIn, hOut, hQuiet;
    ASSERT_EQ(libusb_hotplug_register_callback(ctx, kIn, LIBUSB_HOTPLUG_ENUMERATE, 0x1780, LIBUSB_HOTPLUG_MATCH_ANY,
                                               LIBUSB_HOTPLUG_MATCH_ANY, record, &in, &hIn), 0);
    ASSERT_EQ(in.events.size(), 1u);  // reported from the registration itself
    EXPECT_EQ(in.events[0], std::make_pair(kIn, int(a.address)));
    ASSERT_EQ(libusb_hotplug_register_callback(ctx, kOut, LIBUSB_HOTPLUG_ENUMERATE, 0x1780, LIBUSB_HOTPLUG_MATCH_ANY,
                                               LIBUSB_HOTPLUG_MATCH_ANY, record, &out, &hOut), 0);
    ASSERT_EQ(libusb_hotplug_register_callback(ctx, kIn | kOut, 0, 0x1234, LIBUSB_HOTPLUG_MATCH_ANY,
                                               LIBUSB_HOTPLUG_MATCH_ANY, record, &quiet, &hQuiet), 0);
    EXPECT_TRUE(out.events.empty());

    const auto b = plug(TransportClass::Ccid);
    client.unplug(a.id);
    pump(ctx);
    ASSERT_EQ(in.events.size(), 2u);
    EXPECT_EQ(in.events[1], std::make_pair(kIn, int(b.address)));
    ASSERT_EQ(out.events.size(), 1u);
    EXPECT_EQ(out.events[0], std::make_pair(kOut, int(a.address)));
    EXPECT_TRUE(quiet.events.empty());  // another vendor

    libusb_hotplug_deregister_callback(ctx, hIn);
    plug(TransportClass::BulkOnly);
    pump(ctx);
    EXPECT_EQ(in.events.size(), 2u);
    libusb_hotplug_deregister_callback(ctx, hOut);
    libusb_hotplug_deregister_callback(ctx, hQuiet);
}

TEST_F(StandinFixture, WithoutEnumerationPresentKeysAreNotReported) {
    plug(TransportClass::Hid);
    Seen seen;
    seen.keepFor = 1;  // deregisters itself after the first event
    libusb_hotplug_callback_handle h;
    ASSERT_EQ(libusb_hotplug_register_callback(ctx, kIn, 0, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
                                               LIBUSB_HOTPLUG_MATCH_ANY, record, &seen, &h), 0);
    EXPECT_TRUE(seen.events.empty());
    const auto b = plug(TransportClass::Hid);
    plug(TransportClass::Hid);
    pump(ctx);
    ASSERT_EQ(seen.events.size(), 1u);
    EXPECT_EQ(seen.events[0].second, b.address);
}

TEST_F(StandinFixture, BusGoingAwayRemovesItsKeysAndItsReturnBringsThemBack) {
    const auto a = plug(TransportClass::Hid);
    Seen seen;
    libusb_hotplug_callback_handle h;
    ASSERT_EQ(libusb_hotplug_register_callback(ctx, kIn | kOut, LIBUSB_HOTPLUG_ENUMERATE, 0x1780,
                                               LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY, record, &seen, &h), 0);
    server->stop();
    EXPECT_EQ(find(ctx, a), nullptr);  // a device list first: the removal must still name the key
    pump(ctx);
    ASSERT_EQ(seen.events.size(), 2u);
    EXPECT_EQ(seen.events[1], std::make_pair(kOut, int(a.address)));

    startBus();
    const auto b = plug(TransportClass::Ccid);
    for (int i = 0; i < 50 && seen.events.size() < 3; ++i) pump(ctx, 1);
    ASSERT_EQ(seen.events.size(), 3u);
    EXPECT_EQ(seen.events[2], std::make_pair(kIn, int(b.address)));
    libusb_hotplug_deregister_callback(ctx, h);
}

TEST_F(StandinFixture, RegistrationRefusesBadArguments) {
    Seen seen;
    libusb_hotplug_callback_handle h;
    EXPECT_EQ(libusb_hotplug_register_callback(ctx, 0, 0, -1, -1, -1, record, &seen, &h), LIBUSB_ERROR_INVALID_PARAM);
    EXPECT_EQ(libusb_hotplug_register_callback(ctx, kIn, 0, 0x10000, -1, -1, record, &seen, &h), LIBUSB_ERROR_INVALID_PARAM);
    EXPECT_EQ(libusb_hotplug_register_callback(ctx, kIn, 0, -1, -1, -1, nullptr, &seen, &h), LIBUSB_ERROR_INVALID_PARAM);
}
