/*
 * Gives each test a simulated bus, plugs keys into it and runs the transports against them. SetUp
 * starts the stack and a libusb context, then plug and find turn a key into the libusb device that
 * Connect opens. An exchange goes through transmit, which limits the wait by running it on a
 * second thread. ConnectedKey adds one connected transport and closes it before the bus goes down.
 */
#include "KeyBus.h"

#include <chrono>
#include <future>
#include <stdexcept>

namespace usbtest {

std::unique_ptr<CUlvexDeviceBase> makeTransport(TransportClass transport) {
    switch (transport) {
    case TransportClass::Hid: return std::make_unique<Probe<CUlvexHIDDevice>>();
    case TransportClass::BulkOnly: return std::make_unique<Probe<CUlvexBotDevice>>();
    case TransportClass::Ccid: return std::make_unique<Probe<CUlvexCCIDDevice>>();
    }
    return nullptr;
}

bool recordZeroed(const CUlvexDeviceBase& transport) {
    // The base class has no public view of the record, so each Probe type is tried until a cast
    // matches.
    if (auto* p = dynamic_cast<const Probe<CUlvexHIDDevice>*>(&transport)) return p->zeroed();
    if (auto* p = dynamic_cast<const Probe<CUlvexBotDevice>*>(&transport)) return p->zeroed();
    if (auto* p = dynamic_cast<const Probe<CUlvexCCIDDevice>*>(&transport)) return p->zeroed();
    ADD_FAILURE() << "not made by makeTransport";
    return false;
}

const char* className(TransportClass transport) {
    switch (transport) {
    case TransportClass::Hid: return "HID";
    case TransportClass::BulkOnly: return "bulk-only";
    case TransportClass::Ccid: return "CCID";
    }
    return "?";
}

void KeyBus::SetUp() {
    ulvex::test::StackOptions options;
    options.install = false;
    options.startMonitor = false;
    options.customIds.clear();
    try {
        m_stack = std::make_unique<ulvex::test::Stack>(options);
    } catch (const std::exception& e) {
        // FAIL returns from SetUp with m_client and m_ctx still null, which TearDown has to
        // accept.
        FAIL() << e.what();
    }
    m_client = &m_stack->bus();
    ASSERT_EQ(libusb_init(&m_ctx), 0);
}

void KeyBus::TearDown() {
    if (m_ctx) libusb_exit(m_ctx);
    m_ctx = nullptr;
    // The client belongs to the stack, so the pointer is cleared before the stack is destroyed.
    m_client = nullptr;
    m_stack.reset();
}

keysim::bus::KeyInfo KeyBus::plug(TransportClass transport, const std::string& serial) {
    keysim::bus::KeySpec spec;
    spec.transport = transport;
    spec.serial = serial;
    return m_client->plug(spec);
}

libusb_device* KeyBus::find(const keysim::bus::KeyInfo& key, libusb_context* c) {
    libusb_device** list = nullptr;
    const ssize_t n = libusb_get_device_list(c ? c : m_ctx, &list);
    libusb_device* found = nullptr;
    for (ssize_t i = 0; i < n; ++i)
        if (libusb_get_bus_number(list[i]) == key.busNumber && libusb_get_device_address(list[i]) == key.address)
            found = libusb_ref_device(list[i]);
    // Freeing the list drops one reference per entry; the extra one taken above keeps the match
    // alive.
    if (n >= 0) libusb_free_device_list(list, 1);
    return found;
}

int KeyBus::transmit(CUlvexDeviceBase& transport, Bytes command, Bytes& buffer, unsigned& length) {
    // The captured references stay valid because the function does not return before the worker
    // has finished.
    auto pending = std::async(std::launch::async, [&] {
        return transport.Transmit(command.data(), static_cast<unsigned>(command.size()), buffer.data(), &length);
    });
    if (pending.wait_for(std::chrono::seconds(20)) == std::future_status::timeout) {
        ADD_FAILURE() << "the exchange still waits for the key";
        // Unplugging makes the blocked transfer fail, so that get() below can return.
        for (const keysim::bus::KeyInfo& key : m_client->list()) m_client->unplug(key.id);
    }
    return pending.get();
}

int KeyBus::exchange(CUlvexDeviceBase& transport, const Bytes& command, Bytes& reply, unsigned capacity) {
    Bytes buffer(capacity);
    unsigned length = capacity;
    const int rv = transmit(transport, command, buffer, length);
    if (rv == 0) reply.assign(buffer.begin(), buffer.begin() + length);
    return rv;
}

void ConnectedKey::connect(TransportClass transport) {
    m_key = plug(transport);
    libusb_device* device = find(m_key);
    ASSERT_NE(device, nullptr);
    m_transport = makeTransport(transport);
    // With a null context Disconnect leaves m_ctx alone, and KeyBus::TearDown ends it.
    const int rv = m_transport->Connect(device, nullptr);
    // Dropped before the assertion, which may return early.
    libusb_unref_device(device);
    ASSERT_EQ(rv, 0) << className(transport);
}

void ConnectedKey::TearDown() {
    if (m_transport) m_transport->Disconnect();
    m_transport.reset();
    KeyBus::TearDown();
}

}  // namespace usbtest
