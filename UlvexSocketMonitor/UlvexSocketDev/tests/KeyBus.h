// Test fixture: the test stack's private root and simulated bus daemon (no monitor, nothing
// installed), a client that plugs and drives its keys, and the transports reaching them through
// the libusb stand-in.
#pragma once
#include <gtest/gtest.h>
#include <libusb.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Stack.h"
#include "UlvexBotDevice.h"
#include "UlvexCCIDDevice.h"
#include "UlvexHIDDevice.h"
#include "bus/BusClient.h"

namespace usbtest {

using Bytes = std::vector<uint8_t>;
using keysim::TransportClass;

// A transport that shows its record.
template <class Transport>
struct Probe : Transport {
    const _DAVI_DEVICE_ITEM& item() const { return *this->m_pItem; }
    bool zeroed() const {
        static const _DAVI_DEVICE_ITEM zero{};
        return std::memcmp(&item(), &zero, sizeof zero) == 0;
    }
};

// A transport of the class, made as its Probe.
std::unique_ptr<CUlvexDeviceBase> makeTransport(TransportClass transport);
// The record of a transport from makeTransport is all zero.
bool recordZeroed(const CUlvexDeviceBase& transport);
const char* className(TransportClass transport);

class KeyBus : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Plugs a key of that class; its device in ctx is found by bus number and address.
    keysim::bus::KeyInfo plug(TransportClass transport, const std::string& serial = "");
    // The key's device in context c, with a reference the caller drops (libusb_unref_device).
    libusb_device* find(const keysim::bus::KeyInfo& key, libusb_context* c = nullptr);

    // Transmit into buffer with capacity length. HID and bulk-only transfers wait for the key without
    // limit: one that is still waiting after 20 s fails the test and is ended by unplugging every key.
    int transmit(CUlvexDeviceBase& transport, Bytes command, Bytes& buffer, unsigned& length);
    // transmit with a buffer of the given capacity; the reply (data and status word) on success.
    int exchange(CUlvexDeviceBase& transport, const Bytes& command, Bytes& reply, unsigned capacity = 4096);

    std::unique_ptr<ulvex::test::Stack> m_stack;
    keysim::bus::BusClient* m_client = nullptr;  // the stack's
    libusb_context* m_ctx = nullptr;
};

// A key of one class, plugged and connected; the transport is disconnected at the end.
class ConnectedKey : public KeyBus {
protected:
    void connect(TransportClass transport);
    void TearDown() override;

    keysim::bus::KeyInfo m_key;
    std::unique_ptr<CUlvexDeviceBase> m_transport;
};

}  // namespace usbtest
