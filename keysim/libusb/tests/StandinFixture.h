// A private root with the bus served in this process (scripted cards), a control client and a
// libusb context on the stand-in.
#pragma once
#include <gtest/gtest.h>
#include <libusb.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "ScriptBackend.h"
#include "TestRoot.h"
#include "bus/BusClient.h"
#include "bus/BusServer.h"

struct StandinFixture : ::testing::Test {
    ulvex::test::TestRoot root;
    std::mutex cardsMutex;
    std::map<std::string, std::shared_ptr<keysim::test::ScriptBackend>> cards;  // by serial
    std::unique_ptr<keysim::bus::BusServer> server;
    keysim::bus::BusClient client;
    libusb_context* ctx = nullptr;

    void startBus() {
        server = std::make_unique<keysim::bus::BusServer>(keysim::bus::socketPath(), [this](const keysim::bus::KeySpec& s) {
            auto card = std::make_shared<keysim::test::ScriptBackend>();
            std::lock_guard<std::mutex> lock(cardsMutex);
            cards[s.serial] = card;
            return card;
        });
        server->start();
    }
    void SetUp() override {
        startBus();
        ASSERT_EQ(libusb_init(&ctx), 0);
    }
    void TearDown() override {
        libusb_exit(ctx);
        if (server) server->stop();
    }

    keysim::bus::KeyInfo plug(keysim::TransportClass t, std::vector<uint8_t> ports = {}) {
        keysim::bus::KeySpec spec;
        spec.transport = t;
        spec.ports = ports;
        return client.plug(spec);
    }

    // The listed device at the key's bus address, with a reference the caller drops; null if absent.
    libusb_device* find(libusb_context* c, const keysim::bus::KeyInfo& k) {
        libusb_device** list = nullptr;
        ssize_t n = libusb_get_device_list(c, &list);
        libusb_device* found = nullptr;
        for (ssize_t i = 0; i < n; ++i)
            if (libusb_get_bus_number(list[i]) == k.busNumber && libusb_get_device_address(list[i]) == k.address)
                found = libusb_ref_device(list[i]);
        libusb_free_device_list(list, 1);
        return found;
    }
};
