// End to end over real processes: the bus daemon, the monitor program on the libusb stand-in, and
// clients of its sockets; one or two bank editions under one root.
#include <gtest/gtest.h>
#include <sys/sem.h>
#include <sys/stat.h>

#include <functional>

#include "MonitorPaths.h"
#include "QbxSync.h"
#include "Stack.h"
#include "platform/PropertyList.h"

using namespace montest;
using keysim::TransportClass;

namespace {

// lstat does not follow links, so even a dangling link counts as a leftover file.
bool exists(const std::string& path) {
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0;
}

// The monitors are separate processes, so their effects are polled for rather than checked once.
bool eventually(const std::function<bool()>& condition, int timeoutMs = 10000) {
    return ulvex::test::eventually(condition, timeoutMs);
}

// The search resumes one character after each hit, so overlapping matches count too.
size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The bus in a private root; each test writes its own table and starts its monitors.
ulvex::test::StackOptions busOnly() {
    ulvex::test::StackOptions o;
    o.install = false;
    o.customIds.clear();
    o.startMonitor = false;
    return o;
}

// `root` and `client` refer into `stack`, which therefore has to be declared before them.
struct Keys : ::testing::Test {
    ulvex::test::Stack stack{busOnly()};
    ulvex::test::TestRoot& root = stack.root();
    keysim::bus::BusClient* client = &stack.bus();

    keysim::bus::KeyInfo plug(TransportClass t) {
        keysim::bus::KeySpec spec;
        spec.transport = t;
        return client->plug(spec);
    }
    // Returns void because ASSERT_TRUE needs it. A failed write marks the test as failed but ends
    // only this helper, not the caller.
    void writeTable(const ulvex::plist::Dict& d) { ASSERT_TRUE(ulvex::plist::writeDict(monitor::CustomIdTablePath(), d)); }
    std::string traceLog() { return ulvex::test::readFile(root.at("/tmp/Ulvex_VARNO.log")); }
    std::string keySocket(const std::string& bank, int slot) {
        return root.at("/tmp/.HVR_" + bank + "_" + std::to_string(slot) + ".sock");
    }
    // The device name the monitor traced for the last plugged-in key.
    std::string lastDeviceName() {
        // The name runs from the last mark to the next space, or to the end of the log if no space
        // follows. Without a mark the result is empty.
        const std::string log = traceLog(), mark = "++++++++ Plug In :";
        const size_t at = log.rfind(mark);
        if (at == std::string::npos) return "";
        const size_t from = at + mark.size();
        return log.substr(from, log.find(' ', from) - from);
    }
    static bool semaphoreExists(const std::string& name) {
        // No IPC_CREAT and a count of 0: semget only looks the semaphore up and cannot create the
        // one it is asked about.
        return semget(QBX::SyncTraits<char>::GetSemaphoreKey(monitor::DeviceSemaphoreName(name).c_str()), 0, 0) >= 0;
    }
    size_t selectsOfDirectory(uint32_t key) {
        size_t n = 0;
        // Only the exact SELECT of file DF 20 counts, so the result tells how often that directory
        // was opened on this key.
        for (const auto& e : client->log(key))
            if (e.command == std::vector<uint8_t>{0x00, 0xA4, 0x00, 0x00, 0x02, 0xDF, 0x20}) ++n;
        return n;
    }
};

Bytes enumReply(std::initializer_list<uint8_t> slots) {
    // Each slot takes four little-endian bytes and the status two: slots 1 and 3 give 2 + 4 * 2 =
    // 0x0A, no slots give 2. The high length byte is fixed at 0, so at most 63 slots fit.
    Bytes r{0, 0, uint8_t(2 + 4 * slots.size())};
    for (uint8_t s : slots) r.insert(r.end(), {s, 0, 0, 0});
    r.insert(r.end(), {0x90, 0});
    return r;
}

TEST_F(Keys, ServesKeysOverEveryTransport) {
    writeTable({{"K7M2", "VARNO"}});
    const std::string socket = monitor::OwnControlSocketPath();
    // The first key is present before the monitor starts: it is found by enumeration.
    auto key = plug(TransportClass::Hid);
    auto m = stack.startMonitor();
    ASSERT_TRUE(m->waitReady(socket));
    Control c(socket);
    // Carried from turn to turn so that each wait starts after the events already seen. Every turn
    // adds an arrival and a removal: 1 and 2, then 3 and 4, then 5 and 6.
    uint32_t offset = 0;
    for (TransportClass t : {TransportClass::Hid, TransportClass::BulkOnly, TransportClass::Ccid}) {
        SCOPED_TRACE(static_cast<int>(t));
        Control waiter(socket);
        // Asked before the later keys are plugged in. For the first key it makes no difference
        // whether the arrival is already recorded, since a read from offset 0 finds it.
        waiter.send(eventRequest(1, 0, offset));
        if (t != TransportClass::Hid) key = plug(t);
        const Event arrival = parseEvent(waiter.readN(337, 20000));
        EXPECT_EQ(arrival.type, 1u);
        // Slot 1 in each turn, because the previous key has given it back.
        EXPECT_EQ(arrival.slot, 1u);
        EXPECT_EQ(arrival.offset, offset + 1);
        c.send(request(0));
        EXPECT_EQ(c.read(), enumReply({1}));

        // A command through the per-key socket reaches the key and comes back.
        Control perKey(keySocket("VARNO", 1));
        ASSERT_TRUE(perKey.connected());
        // Per-key sockets carry the bare command and answer, without the type and length header of
        // the control socket.
        perKey.send({0x00, 0xA4, 0x00, 0x00, 0x02, 0xA3, 0x11});
        EXPECT_EQ(perKey.read(10000), (Bytes{0x90, 0x00}));
        perKey.close();

        waiter.send(eventRequest(1, 0, arrival.offset));
        client->unplug(key.id);
        const Event removal = parseEvent(waiter.readN(337, 20000));
        EXPECT_EQ(removal.type, 2u);
        EXPECT_EQ(removal.slot, 1u);
        // Polled, because the removal event may reach the client before the socket file is gone.
        EXPECT_TRUE(eventually([&] { return !exists(keySocket("VARNO", 1)); }));
        c.send(request(0));
        EXPECT_EQ(c.read(), enumReply({}));
        offset = removal.offset;
    }
}

TEST_F(Keys, FreedSlotNumbersAreReused) {
    writeTable({{"K7M2", "VARNO"}});
    const std::string socket = monitor::OwnControlSocketPath();
    auto m = stack.startMonitor();
    ASSERT_TRUE(m->waitReady(socket));
    Control c(socket);
    // Sends a new enum request per call, so polling it sees the current table and not an old
    // answer.
    auto slots = [&] {
        c.send(request(0));
        return c.read();
    };
    plug(TransportClass::Hid);
    // Kept because this key is unplugged below. As the second key it holds slot 2, so its removal
    // leaves a gap in the middle.
    const auto b = plug(TransportClass::BulkOnly);
    plug(TransportClass::Ccid);
    EXPECT_TRUE(eventually([&] { return slots() == enumReply({1, 2, 3}); }));
    client->unplug(b.id);
    EXPECT_TRUE(eventually([&] { return slots() == enumReply({1, 3}); }));
    // Spelled out in bytes so that the layout is not checked against the enumReply helper alone.
    EXPECT_EQ(slots(), (Bytes{0, 0, 0x0A, 1, 0, 0, 0, 3, 0, 0, 0, 0x90, 0}));
    c.send(request(1, {0, 0, 0, 2}));
    EXPECT_EQ(c.read(), (Bytes{1, 0, 3, 0, 0x90, 0}));
    plug(TransportClass::Hid);
    // The new key fills the gap at 2 instead of taking 4.
    EXPECT_TRUE(eventually([&] { return slots() == enumReply({1, 2, 3}); }));
}

TEST_F(Keys, TwoEditionsRouteKeysByTheTable) {
    // The key's identifier maps to OTHER, so the VARNO monitor must end up with no slot and no
    // socket for it, whichever of the two sees the key first.
    writeTable({{"K7M2", "OTHER"}});
    auto own = stack.startMonitor();
    auto other = stack.startMonitor({{"ULVEX_BANK_CODE", "OTHER"}});
    ASSERT_TRUE(own->waitReady(monitor::ControlSocketPath("VARNO")));
    ASSERT_TRUE(other->waitReady(monitor::ControlSocketPath("OTHER")));
    Control waiter(monitor::ControlSocketPath("OTHER")), ownControl(monitor::ControlSocketPath("VARNO"));
    waiter.send(eventRequest(1, 0, 0));

    const auto key = plug(TransportClass::Hid);
    const Event arrival = parseEvent(waiter.readN(337, 20000));
    EXPECT_EQ(arrival.type, 1u);
    EXPECT_EQ(arrival.slot, 1u);
    EXPECT_TRUE(exists(keySocket("OTHER", 1)));
    EXPECT_FALSE(exists(keySocket("VARNO", 1)));
    ownControl.send(request(0));
    EXPECT_EQ(ownControl.read(), enumReply({}));
    // Two selects would mean that both monitors had opened the key.
    EXPECT_EQ(selectsOfDirectory(key.id), 1u) << "exactly one monitor reads the custom identifier";

    const std::string name = lastDeviceName();
    ASSERT_FALSE(name.empty());
    // The semaphore is named after the device and lives as long as the key is served; after the
    // unplug it has to disappear.
    EXPECT_TRUE(semaphoreExists(name));
    waiter.send(eventRequest(1, 0, arrival.offset));
    client->unplug(key.id);
    const Event removal = parseEvent(waiter.readN(337, 20000));
    EXPECT_EQ(removal.type, 2u);
    EXPECT_EQ(removal.slot, 1u);
    EXPECT_TRUE(eventually([&] { return !semaphoreExists(name); }));
    // The monitor that serves no slot for the key sends itself nothing.
    EXPECT_TRUE(eventually([&] { return count(traceLog(), "No ExistDev") == 1; }));
}

TEST_F(Keys, MissingOrEmptyTableLeavesTheKeyUnserved) {
    const std::string socket = monitor::OwnControlSocketPath();
    auto m = stack.startMonitor();
    ASSERT_TRUE(m->waitReady(socket));
    Control c(socket);
    auto key = plug(TransportClass::Ccid);
    // Waiting for the trace proves that the monitor has handled the key. Without it, the empty
    // slot list and offset 0 below could merely mean that it had not got that far.
    EXPECT_TRUE(eventually([&] { return count(traceLog(), "Error reading plist: ") == 1; }));
    client->unplug(key.id);

    writeTable({});
    key = plug(TransportClass::Ccid);
    // The log is never cleared, so the second failure brings the count to 2. An empty table is
    // reported like a missing one.
    EXPECT_TRUE(eventually([&] { return count(traceLog(), "Error reading plist: ") == 2; }));
    c.send(request(0));
    EXPECT_EQ(c.read(), enumReply({}));
    c.send(request(7));
    EXPECT_EQ(c.read(), (Bytes{7, 0, 6, 0, 0, 0, 0, 0x90, 0})) << "no event was recorded";
}

}  // namespace
