// The three transports against the simulated key: the key's own framing behind the libusb stand-in.
#include <gtest/gtest.h>
#include <libusb.h>

#include <chrono>
#include <future>
#include <thread>

#include "KeyBus.h"

using namespace usbtest;
using keysim::FaultKind;

namespace {

// The order matters: the script test below takes replies[0] as HID, replies[1] as bulk-only and
// replies[2] as CCID.
const TransportClass kClasses[] = {TransportClass::Hid, TransportClass::BulkOnly, TransportClass::Ccid};

// The file id goes out high byte first, so 0xDF20 ends the command as DF 20.
Bytes select(uint16_t fid) { return {0x00, 0xA4, 0x00, 0x00, 0x02, static_cast<uint8_t>(fid >> 8), static_cast<uint8_t>(fid)}; }

// Data shorter than 256 bytes gets a one-byte length and a 5-byte header. Longer data gets 0x00
// and two length bytes, a 7-byte header: 300 bytes are announced as 00 01 2C. The tests count on
// these sizes to hit packet limits.
Bytes update(uint16_t offset, const Bytes& data) {
    Bytes c{0x00, 0xD6, static_cast<uint8_t>(offset >> 8), static_cast<uint8_t>(offset)};
    if (data.size() < 256) {
        c.push_back(static_cast<uint8_t>(data.size()));
    } else {
        c.insert(c.end(), {0x00, static_cast<uint8_t>(data.size() >> 8), static_cast<uint8_t>(data.size())});
    }
    c.insert(c.end(), data.begin(), data.end());
    return c;
}

// The same two length forms as in update, but for the number of bytes wanted: 2048 is sent as 00
// 08 00.
Bytes readBinary(uint16_t offset, unsigned length) {
    Bytes c{0x00, 0xB0, static_cast<uint8_t>(offset >> 8), static_cast<uint8_t>(offset)};
    if (length < 256) {
        c.push_back(static_cast<uint8_t>(length));
    } else {
        c.insert(c.end(), {0x00, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)});
    }
    return c;
}

// The step of 7 shares no factor with 256, so values repeat only after 256 bytes. Shifted or
// swapped pieces therefore do not compare equal by accident.
Bytes pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7);
    return b;
}

// Replies carry their status behind the data, so an expected success ends in 90 00.
Bytes ok(Bytes data = {}) {
    data.insert(data.end(), {0x90, 0x00});
    return data;
}

}  // namespace

// One script, the same replies over every class: short and multi-packet commands (60 and 61 bytes
// are one and two HID packets), a 2050-byte reply, an error status and the device information.
TEST_F(KeyBus, OneScriptSameRepliesOverEveryClass) {
    // The 5-byte update header turns 55 and 56 data bytes into commands of 60 and 61 bytes. The
    // offsets follow from the sizes: 55, then 55 + 56 = 111, and 111 + 300 = 411 bytes to read
    // back.
    const Bytes first = pattern(55, 1), second = pattern(56, 2), third = pattern(300, 3);
    Bytes written = first;
    written.insert(written.end(), second.begin(), second.end());
    written.insert(written.end(), third.begin(), third.end());
    // The checks after the loop address replies by position in this list, so inserting a command
    // means renumbering them.
    const std::vector<Bytes> script = {
        select(0xDF20), select(0xA310), readBinary(4, 4), select(0x1234), {0xF0, 0xF6, 0x00, 0x00, 0x00},
        select(0xA315), update(0, first), update(55, second), update(111, third), readBinary(0, 411),
        select(0xA314), readBinary(0, 2048),
    };
    ASSERT_EQ(script[6].size(), 60u);
    ASSERT_EQ(script[7].size(), 61u);

    const std::string serial = "HVR0000000000042";
    std::vector<std::vector<Bytes>> replies;
    for (TransportClass transport : kClasses) {
        SCOPED_TRACE(className(transport));
        const keysim::bus::KeyInfo key = plug(transport, serial);
        libusb_device* device = find(key);
        ASSERT_NE(device, nullptr);
        auto t = makeTransport(transport);
        ASSERT_EQ(t->Connect(device, nullptr), 0);
        // The test gives up its reference as soon as Connect returns. The exchanges and Disconnect
        // have to work with what the transport holds itself.
        libusb_unref_device(device);
        std::vector<Bytes> got;
        for (const Bytes& command : script) {
            Bytes reply;
            // A return of 0 only says that the exchange worked. A refusal by the key, such as 6A
            // 82 for the unknown file 0x1234, is an ordinary reply.
            ASSERT_EQ(exchange(*t, command, reply), 0);
            got.push_back(reply);
        }
        EXPECT_EQ(t->Disconnect(), 0);
        replies.push_back(got);
    }

    const std::vector<Bytes>& hid = replies[0];
    EXPECT_EQ(hid[0], ok());
    EXPECT_EQ(hid[2], ok({'K', '7', 'M', '2'}));
    EXPECT_EQ(hid[3], (Bytes{0x6A, 0x82}));
    // Guards the fixed positions read below: byte 76 and the 16 serial characters in bytes 52 to
    // 67.
    ASSERT_GT(hid[4].size(), 77u);
    EXPECT_EQ(hid[4][76] & 0x7F, 16);  // 2048-byte buffer
    EXPECT_EQ(Bytes(hid[4].begin() + 52, hid[4].begin() + 68), Bytes(serial.begin(), serial.end()));
    // Reads across the borders of all three updates, so a wrong offset or a lost packet in any of
    // them shows.
    EXPECT_EQ(hid[9], ok(written));
    EXPECT_EQ(hid[11], ok(Bytes(2048, 0)));
    // HID is the reference: its replies are checked in detail above, and the other two classes
    // only have to equal them.
    EXPECT_EQ(replies[1], hid) << "bulk-only differs from HID";
    EXPECT_EQ(replies[2], hid) << "CCID differs from HID";
}

TEST_F(KeyBus, ConnectRetriesTheClaimFourTimes) {
    for (TransportClass transport : kClasses) {
        // Three failures leave the fourth and last try to succeed; four use up all the tries, and
        // the claim error reaches the caller.
        for (int failures : {3, 4}) {
            SCOPED_TRACE(std::string(className(transport)) + ", claim failures: " + std::to_string(failures));
            const keysim::bus::KeyInfo key = plug(transport);
            m_client->armFault(key.id, FaultKind::ClaimFailures, failures);
            libusb_device* device = find(key);
            ASSERT_NE(device, nullptr);
            auto t = makeTransport(transport);
            const int rv = t->Connect(device, nullptr);
            libusb_unref_device(device);
            // The kernel driver is detached before every claim, except on a CCID reader.
            EXPECT_EQ(m_client->detaches(key.id), transport == TransportClass::Ccid ? 0u : 4u);
            if (failures == 3) {
                ASSERT_EQ(rv, 0);
                EXPECT_TRUE(t->isConnected());
                EXPECT_EQ(t->Disconnect(), 0);
            } else {
                EXPECT_EQ(rv, LIBUSB_ERROR_BUSY);
                EXPECT_FALSE(t->isConnected());
                // A failed Connect must leave the record as it was before the call, with no handle
                // or device that a later call could use.
                EXPECT_TRUE(recordZeroed(*t));
                // Nothing stays open: Transmit has no handle.
                Bytes reply;
                EXPECT_EQ(exchange(*t, select(0xDF20), reply), LIBUSB_ERROR_NO_DEVICE);
            }
            m_client->unplug(key.id);
        }
    }
}

TEST_F(KeyBus, ConnectFillsTheRecordAndDisconnectReleases) {
    const keysim::bus::KeyInfo key = plug(TransportClass::Hid);
    libusb_context* own = nullptr;
    ASSERT_EQ(libusb_init(&own), 0);
    libusb_device* device = find(key, own);
    ASSERT_NE(device, nullptr);

    Probe<CUlvexCCIDDevice> ccid;
    EXPECT_TRUE(ccid.zeroed());
    // This failure must not end the context, because the HID transport connects with the same one
    // next.
    EXPECT_EQ(ccid.Connect(device, own), LIBUSB_ERROR_NO_DEVICE);  // no interface of class 11
    EXPECT_TRUE(ccid.zeroed());

    Probe<CUlvexHIDDevice> hid;
    ASSERT_EQ(hid.Connect(device, own), 0);
    libusb_unref_device(device);
    const _DAVI_DEVICE_ITEM& item = hid.item();
    EXPECT_NE(item.handle, nullptr);
    EXPECT_NE(item.device, nullptr);
    EXPECT_EQ(item.context, own);
    EXPECT_EQ(item.inEndpoint, 0x81);
    EXPECT_EQ(item.outEndpoint, 0x02);
    EXPECT_EQ(item.interfaceNumber, 0);
    // For libusb a time-out of 0 means waiting without limit.
    EXPECT_EQ(item.timeout, 0u);
    EXPECT_EQ(item.packetSizeIn, 64u);
    EXPECT_EQ(item.packetSizeOut, 64u);

    // A second transport cannot claim the interface while the first holds it.
    device = find(key);
    ASSERT_NE(device, nullptr);
    Probe<CUlvexHIDDevice> other;
    EXPECT_EQ(other.Connect(device, nullptr), LIBUSB_ERROR_BUSY);
    EXPECT_TRUE(other.zeroed());

    // Disconnect releases the interface and ends the context it was given.
    EXPECT_EQ(hid.Disconnect(), 0);
    EXPECT_TRUE(hid.zeroed());
    // The same object that was refused above connects now, so a failed Connect leaves it reusable
    // and the interface was really released.
    EXPECT_EQ(other.Connect(device, nullptr), 0);
    libusb_unref_device(device);
    EXPECT_EQ(other.item().timeout, 0u);
    EXPECT_EQ(other.Disconnect(), 0);

    // The CCID transport waits 500 ms per transfer.
    const keysim::bus::KeyInfo reader = plug(TransportClass::Ccid);
    device = find(reader);
    ASSERT_NE(device, nullptr);
    // The transport that found no CCID interface on the HID key is used again here.
    ASSERT_EQ(ccid.Connect(device, nullptr), 0);
    libusb_unref_device(device);
    EXPECT_EQ(ccid.item().timeout, 500u);
    EXPECT_EQ(ccid.Disconnect(), 0);
}

// The key is pulled out while connected, once between exchanges and once during one: the exchange
// fails with LIBUSB_ERROR_NO_DEVICE and Disconnect still closes everything, its own context included.
TEST_F(KeyBus, KeyGoneBeforeDisconnect) {
    for (TransportClass transport : kClasses) {
        for (bool duringTransfer : {false, true}) {
            SCOPED_TRACE(std::string(className(transport)) + (duringTransfer ? ", during a transfer" : ""));
            const keysim::bus::KeyInfo key = plug(transport);
            libusb_context* own = nullptr;
            ASSERT_EQ(libusb_init(&own), 0);
            libusb_device* device = find(key, own);
            ASSERT_NE(device, nullptr);
            auto t = makeTransport(transport);
            ASSERT_EQ(t->Connect(device, own), 0);
            libusb_unref_device(device);

            Bytes reply;
            if (duringTransfer) {
                // With the response held back, the exchange stays blocked in its read on the other
                // thread, which gives the test time to pull the key.
                m_client->armFault(key.id, FaultKind::HoldResponse, 1);
                auto pending = std::async(std::launch::async, [&] { return exchange(*t, select(0xDF20), reply); });
                // A time-out is the wanted result: it shows the exchange is still waiting. The 300
                // ms stay below the 500 ms of one CCID transfer, so no time-out of the transport
                // itself can interfere.
                EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
                m_client->unplug(key.id);
                // get() also waits for the other thread to finish, so the transport and the reply
                // are not touched from two threads afterwards.
                EXPECT_EQ(pending.get(), LIBUSB_ERROR_NO_DEVICE);
            } else {
                m_client->unplug(key.id);
                EXPECT_EQ(exchange(*t, select(0xDF20), reply), LIBUSB_ERROR_NO_DEVICE);
            }
            // Disconnect reports the missing key but still clears the record, so the second call
            // finds nothing to do and returns 0.
            EXPECT_EQ(t->Disconnect(), LIBUSB_ERROR_NO_DEVICE);
            EXPECT_TRUE(recordZeroed(*t));
            EXPECT_EQ(t->Disconnect(), 0);  // nothing left to close
        }
    }
}

class HidKey : public ConnectedKey {
protected:
    void SetUp() override {
        ConnectedKey::SetUp();
        connect(TransportClass::Hid);
    }
};

TEST_F(HidKey, BusyAnswersAreReadPast) {
    // The transport has to read on by itself after the three busy answers; the caller sees neither
    // an error nor a busy byte in the reply.
    m_client->armFault(m_key.id, FaultKind::HidBusy, 3);
    Bytes reply;
    ASSERT_EQ(exchange(*m_transport, select(0xDF20), reply), 0);
    EXPECT_EQ(reply, ok());
}

TEST_F(HidKey, ResponseLongerThanTheBufferCopiesNothing) {
    m_client->armFault(m_key.id, FaultKind::AnnouncedLength, 300);
    // The 0xAA fill makes a single copied byte visible. The length must stay at 256 as well, and
    // not change to the announced 300.
    Bytes buffer(256, 0xAA);
    unsigned length = 256;
    EXPECT_EQ(transmit(*m_transport, select(0xDF20), buffer, length), LIBUSB_ERROR_NO_MEM);
    EXPECT_EQ(buffer, Bytes(256, 0xAA));
    EXPECT_EQ(length, 256u);
}

// Responses whose packets contradict themselves are errors, never copies; the key stays usable.
TEST_F(HidKey, MalformedResponsesAreErrors) {
    // The true reply is the two bytes 90 00. Announcing 1 makes the packet's count of 2 too large;
    // announcing 40 lets the last packet end 38 bytes early; a count of 0 leaves both bytes
    // missing.
    const struct {
        FaultKind fault;
        int value;
        int expected;
        const char* what;
    } cases[] = {
        {FaultKind::HidPacketCount, 61, LIBUSB_ERROR_OTHER, "count above 60"},
        {FaultKind::HidPacketCount, 0, LIBUSB_ERROR_OTHER, "last packet short of the total"},
        {FaultKind::HidFirstSequence, 1, LIBUSB_ERROR_OTHER, "first sequence 1"},
        {FaultKind::AnnouncedLength, 1, LIBUSB_ERROR_NO_MEM, "count past the total"},
        {FaultKind::AnnouncedLength, 40, LIBUSB_ERROR_OTHER, "total never reached"},
    };
    for (const auto& c : cases) {
        m_client->armFault(m_key.id, c.fault, c.value);
        Bytes reply;
        EXPECT_EQ(exchange(*m_transport, select(0xDF20), reply), c.expected) << c.what;
        // Runs without arming anything again: the fault affects one exchange only, and nothing of
        // the malformed response may be left to spoil the next.
        ASSERT_EQ(exchange(*m_transport, select(0xDF20), reply), 0) << "after " << c.what;
        EXPECT_EQ(reply, ok());
    }
}

TEST_F(HidKey, CommandLengthLimit) {
    // 8191 bytes go out in 137 packets; the key refuses the data as longer than its buffer.
    Bytes longest = update(0, Bytes(8184, 0x5A));
    ASSERT_EQ(longest.size(), 8191u);
    Bytes reply;
    ASSERT_EQ(exchange(*m_transport, longest, reply), 0);
    EXPECT_EQ(reply, (Bytes{0x67, 0x00}));

    // One byte more cannot be framed: nothing is sent.
    m_client->clearLog(m_key.id);
    EXPECT_EQ(exchange(*m_transport, update(0, Bytes(8185, 0x5A)), reply), LIBUSB_ERROR_INVALID_PARAM);
    EXPECT_TRUE(m_client->log(m_key.id).empty());
    ASSERT_EQ(exchange(*m_transport, select(0xDF20), reply), 0);
    EXPECT_EQ(reply, ok());
}

class BotKey : public ConnectedKey {
protected:
    // Connects by hand to keep the concrete type: m_probe gives the tests access to item(). It
    // does not own the object, which belongs to m_transport after the move, so it is valid only as
    // long as m_transport keeps that object.
    void SetUp() override {
        ConnectedKey::SetUp();
        m_key = plug(TransportClass::BulkOnly);
        libusb_device* device = find(m_key);
        ASSERT_NE(device, nullptr);
        auto probe = std::make_unique<Probe<CUlvexBotDevice>>();
        // Taken before the move below, which leaves probe empty.
        m_probe = probe.get();
        ASSERT_EQ(probe->Connect(device, nullptr), 0);
        libusb_unref_device(device);
        m_transport = std::move(probe);
    }
    Probe<CUlvexBotDevice>* m_probe = nullptr;
};

// The key answers a receive only for the tag of the send before it: a good exchange shows that both
// wrappers carried one tag. Each exchange takes the next.
TEST_F(BotKey, OneTagPerExchange) {
    Bytes reply;
    for (uint32_t tag = 1; tag <= 3; ++tag) {
        ASSERT_EQ(exchange(*m_transport, select(0xDF20), reply), 0);
        EXPECT_EQ(reply, ok());
        // The record keeps the tag last used, so the first exchange after Connect shows 1.
        EXPECT_EQ(m_probe->item().sequence, tag);
    }
}

TEST_F(BotKey, BadStatusWrapperAndLongCommand) {
    Bytes reply;
    m_client->armFault(m_key.id, FaultKind::BadCsw, 1);
    EXPECT_EQ(exchange(*m_transport, select(0xDF20), reply), LIBUSB_ERROR_OTHER);
    // 0x10000 is one more than 16 bits can count. The good exchange after it shows that neither
    // this refusal nor the bad status wrapper leaves the two sides out of step.
    EXPECT_EQ(exchange(*m_transport, Bytes(0x10000, 0), reply), LIBUSB_ERROR_INVALID_PARAM);
    ASSERT_EQ(exchange(*m_transport, select(0xDF20), reply), 0);
    EXPECT_EQ(reply, ok());
}

class CcidKey : public ConnectedKey {
protected:
    void SetUp() override {
        ConnectedKey::SetUp();
        connect(TransportClass::Ccid);
    }
};

TEST_F(CcidKey, TimeExtensionNoticesAreNotReplies) {
    m_client->armFault(m_key.id, FaultKind::CcidTimeExtensions, 3);
    Bytes reply;
    ASSERT_EQ(exchange(*m_transport, select(0xDF20), reply), 0);
    EXPECT_EQ(reply, ok());
}

TEST_F(CcidKey, ThreeTimeOutsAreRetriedTheFourthReturned) {
    Bytes reply;
    // Three silent reads are within the retries, and the fourth read brings the reply. With four
    // silent reads the last time-out is returned.
    m_client->armFault(m_key.id, FaultKind::SilentReads, 3);
    ASSERT_EQ(exchange(*m_transport, select(0xDF20), reply), 0);
    EXPECT_EQ(reply, ok());
    m_client->armFault(m_key.id, FaultKind::SilentReads, 4);
    EXPECT_EQ(exchange(*m_transport, select(0xDF20), reply), LIBUSB_ERROR_TIMEOUT);
}

// A length field is bounded by the reader's buffer and by the caller's capacity.
TEST_F(CcidKey, LengthFieldIsBounded) {
    Bytes reply;
    // Selects the file that the reads below refer to.
    ASSERT_EQ(exchange(*m_transport, select(0xA315), reply), 0);

    Bytes buffer(256, 0xAA);
    unsigned length = 256;
    // 300 data bytes and the two status bytes make 302, more than the 256 the caller offers.
    // Neither buffer nor length may change.
    EXPECT_EQ(transmit(*m_transport, readBinary(0, 300), buffer, length), LIBUSB_ERROR_NO_MEM);
    EXPECT_EQ(buffer, Bytes(256, 0xAA));
    EXPECT_EQ(length, 256u);
    // The whole message was taken off the key: the next exchange is in step.
    ASSERT_EQ(exchange(*m_transport, readBinary(0, 2), reply), 0);
    EXPECT_EQ(reply, ok({0, 0}));

    // Here the reader's own buffer is the limit, hence LIBUSB_ERROR_OTHER and not the
    // LIBUSB_ERROR_NO_MEM of a caller's buffer that is too small.
    m_client->armFault(m_key.id, FaultKind::AnnouncedLength, 8097);
    EXPECT_EQ(exchange(*m_transport, readBinary(0, 2), reply), LIBUSB_ERROR_OTHER);
}
