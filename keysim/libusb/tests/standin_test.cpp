// The libusb stand-in under a program built against the real libusb: device list, descriptors,
// ports, claims and the three transports' transfers, as a monitor drives them.
#include <chrono>
#include <future>

#include "HostSide.h"
#include "StandinFixture.h"

using namespace keysim;
using hostside::Bytes;

namespace {

Bytes pattern(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + 1);
    return b;
}

struct Device {
    libusb_device* dev;
    ~Device() { libusb_unref_device(dev); }
};

}  // namespace

TEST_F(StandinFixture, RunsOnTheStandIn) {
    EXPECT_STREQ(libusb_get_version()->describe, "simulated bus");
    EXPECT_EQ(libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG), 1);
    EXPECT_STREQ(libusb_error_name(LIBUSB_ERROR_NO_DEVICE), "LIBUSB_ERROR_NO_DEVICE");
}

TEST_F(StandinFixture, ListsKeysWithDescriptorsAndPorts) {
    const auto hid = plug(TransportClass::Hid, {1, 2});
    const auto ccid = plug(TransportClass::Ccid);
    Device d{find(ctx, hid)};
    ASSERT_NE(d.dev, nullptr);
    libusb_device_descriptor desc;
    ASSERT_EQ(libusb_get_device_descriptor(d.dev, &desc), 0);
    EXPECT_EQ(desc.idVendor, 0x1780);
    EXPECT_EQ(desc.idProduct, 0x0303);
    EXPECT_EQ(desc.bNumConfigurations, 1);
    uint8_t ports[8];
    EXPECT_EQ(libusb_get_port_number(d.dev), 2);
    ASSERT_EQ(libusb_get_port_numbers(d.dev, ports, 8), 2);
    EXPECT_EQ(ports[0], 1);
    EXPECT_EQ(ports[1], 2);
    EXPECT_EQ(libusb_get_port_numbers(d.dev, ports, 1), LIBUSB_ERROR_OVERFLOW);

    struct Want {
        const bus::KeyInfo& key;
        int cls;
        int extra;  // class descriptor before the endpoints
        int attributes;
    } wants[] = {{hid, 3, 9, LIBUSB_TRANSFER_TYPE_INTERRUPT}, {ccid, 11, 54, LIBUSB_TRANSFER_TYPE_BULK}};
    for (const auto& w : wants) {
        Device dev{find(ctx, w.key)};
        libusb_config_descriptor* cfg = nullptr;
        ASSERT_EQ(libusb_get_config_descriptor(dev.dev, 0, &cfg), 0);
        ASSERT_EQ(cfg->bNumInterfaces, 1);
        ASSERT_EQ(cfg->interface[0].num_altsetting, 1);
        const auto& alt = cfg->interface[0].altsetting[0];
        EXPECT_EQ(alt.bInterfaceClass, w.cls);
        EXPECT_EQ(alt.extra_length, w.extra);
        ASSERT_EQ(alt.bNumEndpoints, 2);
        EXPECT_EQ(alt.endpoint[0].bEndpointAddress, 0x81);
        EXPECT_EQ(alt.endpoint[1].bEndpointAddress, 0x02);
        EXPECT_EQ(alt.endpoint[0].wMaxPacketSize, 64);
        EXPECT_EQ(alt.endpoint[0].bmAttributes & 3, w.attributes);
        libusb_free_config_descriptor(cfg);
        libusb_config_descriptor* none = nullptr;
        EXPECT_EQ(libusb_get_config_descriptor(dev.dev, 1, &none), LIBUSB_ERROR_NOT_FOUND);
    }

    client.unplug(ccid.id);
    Device gone{find(ctx, ccid)};
    EXPECT_EQ(gone.dev, nullptr);
}

TEST_F(StandinFixture, OneScriptGivesTheSameRepliesOverTheThreeClasses) {
    const std::vector<Bytes> script = {{0x00, 0xA4, 0x00, 0x00, 0x02, 0xDF, 0x20}, pattern(60), pattern(61),
                                       pattern(300), pattern(1)};
    for (auto cls : {TransportClass::Hid, TransportClass::BulkOnly, TransportClass::Ccid}) {
        SCOPED_TRACE(transportName(cls));
        const auto key = plug(cls);
        Device d{find(ctx, key)};
        hostside::Opened o;
        ASSERT_EQ(hostside::connect(d.dev, static_cast<int>(cls), o), 0);
        for (const auto& apdu : script) {
            Bytes resp, csw[2];
            int rc = cls == TransportClass::Hid        ? hostside::hidTransmit(o, apdu, resp)
                     : cls == TransportClass::Ccid     ? hostside::ccidTransmit(o, apdu, resp)
                                                       : hostside::botTransmit(o, apdu, resp, csw);
            ASSERT_EQ(rc, 0) << apdu.size();
            EXPECT_EQ(resp, test::ScriptBackend::answerTo(apdu)) << apdu.size();
        }
        auto log = client.log(key.id);
        ASSERT_EQ(log.size(), script.size());
        for (size_t i = 0; i < script.size(); ++i) EXPECT_EQ(log[i].command, script[i]);
        hostside::disconnect(o);
        EXPECT_EQ(cards[key.serial]->sessionEnds, 1);  // the release ended the card's session
        EXPECT_EQ(client.detaches(key.id), cls == TransportClass::Ccid ? 0u : 1u);
    }
}

TEST_F(StandinFixture, HidBusyAnswersAreSkippedByTheHost) {
    const auto key = plug(TransportClass::Hid);
    Device d{find(ctx, key)};
    hostside::Opened o;
    ASSERT_EQ(hostside::connect(d.dev, 3, o), 0);
    client.armFault(key.id, FaultKind::HidBusy, 3);
    Bytes resp;
    ASSERT_EQ(hostside::hidTransmit(o, {0x80, 0x01}, resp), 0);
    EXPECT_EQ(resp, (Bytes{0x7F, 0xFE, 0x90, 0x00}));
    // A response announcing more than the caller's buffer is refused before anything is copied.
    client.armFault(key.id, FaultKind::AnnouncedLength, 300);
    EXPECT_EQ(hostside::hidTransmit(o, {0x01}, resp, 256), LIBUSB_ERROR_NO_MEM);
    EXPECT_TRUE(resp.empty());
    hostside::disconnect(o);
}

TEST_F(StandinFixture, BulkOnlyTagsAndStatusWrappers) {
    const auto key = plug(TransportClass::BulkOnly);
    Device d{find(ctx, key)};
    hostside::Opened o;
    ASSERT_EQ(hostside::connect(d.dev, 8, o), 0);
    for (uint32_t tag = 1; tag <= 2; ++tag) {
        Bytes resp, csw[2];
        ASSERT_EQ(hostside::botTransmit(o, {0x00, 0xB0, 0x00, 0x00, 0x04}, resp, csw), 0);
        for (const auto& c : csw) {
            ASSERT_EQ(c.size(), 13u);
            EXPECT_EQ(c[4] | (c[5] << 8) | (c[6] << 16) | (c[7] << 24), static_cast<int>(tag));
        }
    }
    client.armFault(key.id, FaultKind::BadCsw, 1);
    Bytes resp, csw[2];
    EXPECT_EQ(hostside::botTransmit(o, {0x00}, resp, csw), LIBUSB_ERROR_OTHER);
    EXPECT_EQ(Bytes(csw[0].begin(), csw[0].begin() + 4), (Bytes{'U', 'S', 'B', 'X'}));
    hostside::disconnect(o);
}

TEST_F(StandinFixture, CcidTimeOutsAndTimeExtensions) {
    const auto key = plug(TransportClass::Ccid);
    Device d{find(ctx, key)};
    hostside::Opened o;
    ASSERT_EQ(hostside::connect(d.dev, 11, o), 0);
    Bytes resp;
    client.armFault(key.id, FaultKind::CcidTimeExtensions, 2);
    ASSERT_EQ(hostside::ccidTransmit(o, {0x10}, resp), 0);
    EXPECT_EQ(resp, (Bytes{0xEF, 0x90, 0x00}));

    client.armFault(key.id, FaultKind::SilentReads, 3);
    ASSERT_EQ(hostside::ccidTransmit(o, {0x11}, resp, 50), 0);
    EXPECT_EQ(resp, (Bytes{0xEE, 0x90, 0x00}));

    client.armFault(key.id, FaultKind::SilentReads, 4);
    EXPECT_EQ(hostside::ccidTransmit(o, {0x12}, resp, 50), LIBUSB_ERROR_TIMEOUT);
    hostside::disconnect(o);
}

TEST_F(StandinFixture, ClaimFailsAsOftenAsArmedAndOneHostHoldsTheKey) {
    const auto key = plug(TransportClass::Ccid);
    libusb_context* other = nullptr;  // a second monitor
    ASSERT_EQ(libusb_init(&other), 0);
    Device d{find(ctx, key)}, d2{find(other, key)};
    ASSERT_NE(d2.dev, nullptr);
    libusb_device_handle *h = nullptr, *h2 = nullptr;
    ASSERT_EQ(libusb_open(d.dev, &h), 0);
    ASSERT_EQ(libusb_open(d2.dev, &h2), 0);
    client.armFault(key.id, FaultKind::ClaimFailures, 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(libusb_claim_interface(h, 0), LIBUSB_ERROR_BUSY);
    EXPECT_EQ(libusb_claim_interface(h, 0), 0);
    EXPECT_EQ(libusb_claim_interface(h2, 0), LIBUSB_ERROR_BUSY);
    libusb_close(h);  // closing without a release gives the interface back
    EXPECT_EQ(libusb_claim_interface(h2, 0), 0);
    libusb_close(h2);
    libusb_exit(other);
}

TEST_F(StandinFixture, UnplugDuringATransferFailsItWithNoDevice) {
    for (auto fault : {FaultKind::HoldResponse, FaultKind::UnplugOnCommand}) {
        const auto key = plug(TransportClass::Hid);
        Device d{find(ctx, key)};
        hostside::Opened o;
        ASSERT_EQ(hostside::connect(d.dev, 3, o), 0);
        client.armFault(key.id, fault);
        auto waiting = std::async(std::launch::async, [&] {
            Bytes resp;
            return hostside::hidTransmit(o, {0x00, 0xCA}, resp);
        });
        if (fault == FaultKind::HoldResponse) {
            EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
            client.unplug(key.id);
        }
        EXPECT_EQ(waiting.get(), LIBUSB_ERROR_NO_DEVICE);
        EXPECT_EQ(libusb_release_interface(o.handle, 0), LIBUSB_ERROR_NO_DEVICE);
        libusb_close(o.handle);
        Device gone{find(ctx, key)};
        EXPECT_EQ(gone.dev, nullptr);
    }
}

TEST_F(StandinFixture, BusEndingDuringATransferFailsItWithNoDevice) {
    const auto key = plug(TransportClass::Ccid);
    Device d{find(ctx, key)};
    hostside::Opened o;
    ASSERT_EQ(hostside::connect(d.dev, 11, o), 0);
    client.armFault(key.id, FaultKind::HoldResponse);
    auto waiting = std::async(std::launch::async, [&] {
        Bytes resp;
        return hostside::ccidTransmit(o, {0x00}, resp, 0);
    });
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    server->stop();
    EXPECT_EQ(waiting.get(), LIBUSB_ERROR_NO_DEVICE);
    EXPECT_EQ(libusb_release_interface(o.handle, 0), LIBUSB_ERROR_NO_DEVICE);
    libusb_close(o.handle);
}

TEST_F(StandinFixture, NoBusMeansAnEmptyBus) {
    const auto key = plug(TransportClass::Hid);
    Device d{find(ctx, key)};
    server->stop();
    server.reset();
    libusb_device** list = nullptr;
    EXPECT_EQ(libusb_get_device_list(ctx, &list), 0);
    libusb_free_device_list(list, 1);
    libusb_device_handle* h = nullptr;
    EXPECT_EQ(libusb_open(d.dev, &h), LIBUSB_ERROR_NO_DEVICE);
}
