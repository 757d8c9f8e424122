// The bus daemon's core over its socket: plugging, watching, transfers, and clients that vanish.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <unistd.h>

#include "ScriptBackend.h"
#include "TestRoot.h"
#include "bus/BusClient.h"
#include "bus/BusServer.h"

using namespace keysim;
using namespace keysim::bus;

namespace {

struct BusFixture : ::testing::Test {
    ulvex::test::TestRoot root;
    std::map<std::string, std::shared_ptr<test::ScriptBackend>> cards;  // by serial
    std::vector<KeySpec> specs;
    std::mutex cardsMutex;
    std::unique_ptr<BusServer> server;
    std::unique_ptr<BusClient> client;

    void SetUp() override {
        server = std::make_unique<BusServer>(socketPath(), [this](const KeySpec& spec) {
            auto card = std::make_shared<test::ScriptBackend>();
            std::lock_guard<std::mutex> lock(cardsMutex);
            cards[spec.serial] = card;
            specs.push_back(spec);
            return card;
        }, root.at("/state"));
        server->start();
        client = std::make_unique<BusClient>();
    }
    void TearDown() override { server->stop(); }
};

// A raw connection that speaks the bus protocol as the libusb stand-in does.
struct Raw {
    int fd = connectUnix(socketPath());
    ~Raw() {
        if (fd >= 0) ::close(fd);
    }
    Bytes reply;
    int call(const WireWriter& w) {
        if (!sendFrame(fd, w.data()) || !recvFrame(fd, reply)) return 1;
        return WireReader(reply).i32();
    }
    int op(Op o, uint32_t id, int iface = -1) {
        WireWriter w;
        w.u8(static_cast<uint8_t>(o)).u32(id);
        if (iface >= 0) w.u8(static_cast<uint8_t>(iface));
        return call(w);
    }
    int out(uint32_t id, const Bytes& data) {
        return call(WireWriter().u8(static_cast<uint8_t>(Op::BulkOut)).u32(id).u8(0x02).u32(0).bytes(data));
    }
    int in(uint32_t id, uint32_t timeout, Bytes& data) {
        int rc = call(WireWriter().u8(static_cast<uint8_t>(Op::BulkIn)).u32(id).u8(0x81).u32(timeout).u32(8106));
        WireReader r(reply);
        r.i32();
        data = r.bytes();
        return rc;
    }
    // Open and claim a CCID key.
    void take(uint32_t id) {
        ASSERT_EQ(op(Op::Open, id), 0);
        ASSERT_EQ(op(Op::Claim, id, 0), 0);
    }
};

Bytes xfr(const Bytes& apdu, uint8_t seq) {
    Bytes m(10 + apdu.size(), 0);
    m[0] = 0x6F;
    m[1] = static_cast<uint8_t>(apdu.size());
    m[6] = seq;
    std::copy(apdu.begin(), apdu.end(), m.begin() + 10);
    return m;
}

}  // namespace

TEST_F(BusFixture, PlugFillsDefaultsAndListShowsEveryKey) {
    KeyInfo a = client->plug();
    KeySpec spec;
    spec.transport = TransportClass::Ccid;
    spec.serial = "ABC123";
    spec.customId = "ZZ01";
    spec.ports = {1, 2};
    KeyInfo b = client->plug(spec);
    EXPECT_EQ(a.serial, "HVR0000000000001");
    EXPECT_EQ(a.customId, "K7M2");
    EXPECT_EQ(a.transport, 3);
    EXPECT_EQ(a.ports, Bytes{1});
    EXPECT_EQ(b.ports, (Bytes{1, 2}));
    EXPECT_NE(a.address, b.address);
    ASSERT_EQ(specs.size(), 2u);
    EXPECT_EQ(specs[0].stateDir, root.at("/state") + "/HVR0000000000001");
    EXPECT_EQ(specs[1].customId, "ZZ01");

    auto keys = client->list();
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[1].serial, "ABC123");
    EXPECT_EQ(keys[1].configDescriptor[9 + 5], 11);

    client->unplug(a.id);
    EXPECT_EQ(cards[a.serial]->powerOffs, 1);
    EXPECT_EQ(client->list().size(), 1u);
    EXPECT_THROW(client->unplug(a.id), BusClientError);
}

TEST_F(BusFixture, PlugRefusesBadSpecs) {
    struct Case {
        const char* what;
        KeySpec spec;
    } cases[] = {{"custom id not 4 bytes", {}}, {"serial with a slash", {}}, {"serial too long", {}}, {"port 0", {}},
                 {"buffer of 1 unit", {}}, {"session key type 2", {}}};
    cases[4].spec.bufferUnits = 1;
    cases[5].spec.sessionKeyType = 2;
    cases[0].spec.customId = "K7M";
    cases[1].spec.serial = "../x";
    cases[2].spec.serial = std::string(17, 'A');
    cases[3].spec.ports = {1, 0};
    for (const auto& c : cases) {
        try {
            client->plug(c.spec);
            ADD_FAILURE() << c.what;
        } catch (const BusClientError& e) {
            EXPECT_EQ(e.status, kUsbInvalidParam) << c.what;
        }
    }
    EXPECT_TRUE(client->list().empty());
}

TEST_F(BusFixture, ButtonAndLogReachTheCard) {
    KeyInfo k = client->plug();
    client->press(k.id);
    client->refuse(k.id);
    client->setButtonPolicy(k.id, ButtonPolicy::AutoRefuse);
    auto& card = *cards[k.serial];
    EXPECT_EQ(card.presses, 1);
    EXPECT_EQ(card.refusals, 1);
    EXPECT_EQ(card.policy, ButtonPolicy::AutoRefuse);
    card.transmit({0x00, 0xA4});
    auto log = client->log(k.id);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].command, (Bytes{0x00, 0xA4}));
    EXPECT_EQ(log[0].sw, 0x9000);
    client->clearLog(k.id);
    EXPECT_TRUE(client->log(k.id).empty());
    // A PIN typed on the key reaches the card, and its answer comes back.
    EXPECT_EQ(client->typePin(k.id, "123456"), 0x63C4);
    EXPECT_EQ(card.typed, (std::vector<std::string>{"123456"}));
}

TEST_F(BusFixture, WatchGetsTheSnapshotThenArrivalsAndRemovals) {
    KeyInfo a = client->plug();
    Raw watch;
    Bytes reply;
    ASSERT_TRUE(sendFrame(watch.fd, WireWriter().u8(static_cast<uint8_t>(Op::Watch)).data()));
    ASSERT_TRUE(recvFrame(watch.fd, reply));
    WireReader r(reply);
    EXPECT_EQ(r.i32(), 0);
    ASSERT_EQ(r.u32(), 1u);
    EXPECT_EQ(readKeyInfo(r).id, a.id);

    KeyInfo b = client->plug();
    client->unplug(a.id);
    for (auto [event, id] : {std::pair{Event::Arrived, b.id}, std::pair{Event::Left, a.id}}) {
        ASSERT_TRUE(recvFrame(watch.fd, reply));
        WireReader e(reply);
        EXPECT_EQ(e.u8(), static_cast<uint8_t>(event));
        EXPECT_EQ(readKeyInfo(e).id, id);
    }
}

TEST_F(BusFixture, OneClaimAtATimeAndTransfersThroughTheFraming) {
    KeySpec spec;
    spec.transport = TransportClass::Ccid;
    KeyInfo k = client->plug(spec);
    Raw a, b;
    a.take(k.id);
    ASSERT_EQ(b.op(Op::Open, k.id), 0);
    EXPECT_EQ(b.op(Op::Claim, k.id, 0), kUsbBusy);
    EXPECT_EQ(b.out(k.id, xfr({0x01}, 1)), kUsbIo);  // not its claim

    ASSERT_EQ(a.out(k.id, xfr({0x01, 0x02}, 1)), 0);
    Bytes data;
    ASSERT_EQ(a.in(k.id, 500, data), 0);
    EXPECT_EQ(data, (Bytes{0x80, 4, 0, 0, 0, 0, 1, 0, 0, 0, 0xFE, 0xFD, 0x90, 0x00}));

    ASSERT_EQ(a.op(Op::Close, k.id), 0);
    EXPECT_EQ(cards[k.serial]->sessionEnds, 1);
    EXPECT_EQ(b.op(Op::Claim, k.id, 0), 0);
    EXPECT_EQ(a.op(Op::Claim, k.id, 0), kUsbNoDevice);  // closed: no longer its device
}

TEST_F(BusFixture, UnplugFailsAWaitingTransferWithNoDevice) {
    KeySpec spec;
    spec.transport = TransportClass::Ccid;
    KeyInfo k = client->plug(spec);
    Raw a;
    a.take(k.id);
    client->armFault(k.id, FaultKind::HoldResponse);
    ASSERT_EQ(a.out(k.id, xfr({0x01}, 1)), 0);
    auto waiting = std::async(std::launch::async, [&] {
        Bytes data;
        return a.in(k.id, 0, data);
    });
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    client->unplug(k.id);
    EXPECT_EQ(waiting.get(), kUsbNoDevice);
    EXPECT_EQ(a.op(Op::Release, k.id, 0), kUsbNoDevice);
    EXPECT_EQ(a.op(Op::Close, k.id), 0);
}

TEST_F(BusFixture, ClientThatVanishesMidTransferLeavesTheKeyUsable) {
    KeySpec spec;
    spec.transport = TransportClass::Ccid;
    KeyInfo k = client->plug(spec);
    {
        Raw a;
        a.take(k.id);
        client->armFault(k.id, FaultKind::HoldResponse);
        ASSERT_EQ(a.out(k.id, xfr({0x01}, 1)), 0);
        // A read with no time-out, then the process is gone.
        ASSERT_TRUE(sendFrame(a.fd, WireWriter().u8(static_cast<uint8_t>(Op::BulkIn)).u32(k.id).u8(0x81).u32(0).u32(64).data()));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The bus gave the claim back and ended the card's session.
    Raw b;
    for (int i = 0; i < 100 && cards[k.serial]->sessionEnds == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(cards[k.serial]->sessionEnds, 1);
    b.take(k.id);
    ASSERT_EQ(b.out(k.id, xfr({0x01}, 2)), 0);
    Bytes data;
    ASSERT_EQ(b.in(k.id, 500, data), 0);
    EXPECT_EQ(data[6], 2);
    EXPECT_TRUE(client->ping());
}

TEST_F(BusFixture, MalformedRequestEndsOnlyThatConnection) {
    Raw a;
    ASSERT_TRUE(sendFrame(a.fd, Bytes{static_cast<uint8_t>(Op::Open), 0x01}));  // id cut short
    Bytes reply;
    EXPECT_FALSE(recvFrame(a.fd, reply));
    EXPECT_TRUE(client->ping());
}

TEST_F(BusFixture, SecondBusOnTheSameSocketIsRefused) {
    BusServer other(socketPath(), [](const KeySpec&) { return std::make_shared<test::ScriptBackend>(); });
    EXPECT_THROW(other.start(), std::runtime_error);
    EXPECT_TRUE(client->ping());
}
