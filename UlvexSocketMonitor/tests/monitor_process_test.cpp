// The monitor program as a process: single instance, socket set-up, and the control protocol byte
// for byte over its real socket.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "MonitorPaths.h"
#include "OtherUser.h"
#include "monitor_support.h"
#include "TestRoot.h"

using namespace montest;
using namespace ulvex::test;

namespace {

mode_t modeOf(const std::string& path) {
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

struct Monitor : ::testing::Test {
    ulvex::test::TestRoot root;
    std::string socket = monitor::OwnControlSocketPath();
};

TEST_F(Monitor, SingleInstanceAndStaleSocket) {
    // A stale socket file from a killed monitor, and a lock file with a narrow mode.
    ulvex::test::writeFile(socket, "stale");
    const std::string lock = monitor::LockFilePath();
    ulvex::test::writeFile(lock, "");
    ASSERT_EQ(chmod(lock.c_str(), 0600), 0);
    ASSERT_EQ(chmod(monitor::LockDir().c_str(), 0755), 0);

    MonitorProcess first;
    ASSERT_TRUE(first.waitReady(socket));
    EXPECT_TRUE(S_ISSOCK([&] { struct stat st{}; lstat(socket.c_str(), &st); return st.st_mode; }()));
    EXPECT_EQ(modeOf(socket), 0666u);
    // Only the monitor's user may write the lock file and its folder.
    EXPECT_EQ(modeOf(lock), 0644u);
    EXPECT_EQ(modeOf(monitor::LockDir()), 0755u);

    MonitorProcess second;
    EXPECT_EQ(second.waitExit(), 2);
    Control c(socket);  // the first still serves
    c.send(request(7));
    EXPECT_EQ(c.read(), (Bytes{7, 0, 6, 0, 0, 0, 0, 0x90, 0}));

    first.stop();
    MonitorProcess third;  // the lock went with the first process
    EXPECT_TRUE(third.waitReady(socket));
}

TEST_F(Monitor, LockFileIsNotFollowedThroughALink) {
    const std::string target = root.at("/tmp/elsewhere");
    ulvex::test::writeFile(target, "");
    ASSERT_EQ(chmod(target.c_str(), 0600), 0);
    ulvex::test::makeDirs(monitor::LockDir(), 0755);
    ASSERT_EQ(symlink(target.c_str(), monitor::LockFilePath().c_str()), 0);
    MonitorProcess m;
    ASSERT_TRUE(m.waitReady(socket));  // goes on without the lock
    EXPECT_EQ(modeOf(target), 0600u);
}

TEST_F(Monitor, ControlProtocolOverTheSocket) {
    MonitorProcess m;
    ASSERT_TRUE(m.waitReady(socket));
    Control a(socket), plug(socket), all(socket);

    struct Case {
        const char* what;
        Bytes request, reply;
    } cases[] = {
        {"enum without keys", request(0), {0, 0, 2, 0x90, 0}},
        {"exist slot 2", request(1, {0, 0, 0, 2}), {1, 0, 3, 0, 0x90, 0}},
        {"offset of a fresh ring", request(7), {7, 0, 6, 0, 0, 0, 0, 0x90, 0}},
        {"non-blocking at the write offset", eventRequest(0, 1, 0), {8, 0, 3, 0, 0x90, 0}},
        {"test1", request(9, {0xAB}), {5, 0, 2, 0x90, 0}},
    };
    for (const auto& c : cases) {
        a.send(c.request);
        EXPECT_EQ(a.read(), c.reply) << c.what;
    }

    // Unknown type: the 6-byte error reply, and the connection keeps working.
    a.send(request(12, {1, 2, 3}));
    EXPECT_EQ(a.read(), (Bytes{0xE0, 0x11, 0x00, 0x01, 0xFF, 0xFF}));
    // A client may not forge a removal, nor append for a slot that is not open.
    a.send(appendRequest(2, 0));
    EXPECT_EQ(a.read(), (Bytes{0xE0, 0x11, 0x00, 0x01, 0xFF, 0xFF}));
    a.send(appendRequest(101, 3));
    EXPECT_EQ(a.read(), (Bytes{0xE0, 0x11, 0x00, 0x01, 0xFF, 0xFF}));

    // Parked waiters: a removal (of a name no slot holds: slot 0) wakes both.
    plug.send(eventRequest(1, 0, 0));
    all.send(eventRequest(0, 0, 0));
    EXPECT_TRUE(plug.read(100).empty());
    a.send(request(3, {'k', 'e', 'y'}));
    for (Control* waiter : {&plug, &all}) {
        const Event pushed = parseEvent(waiter->readN(337));
        EXPECT_EQ(pushed.type, 2u);
        EXPECT_EQ(pushed.slot, 0u);
        EXPECT_EQ(pushed.offset, 1u);
    }
    EXPECT_EQ(a.read(), (Bytes{5, 0, 2, 0x90, 0}));

    // The stored record, read back without blocking, carries the position after it.
    a.send(eventRequest(0, 1, 0));
    EXPECT_EQ(parseEvent(a.readN(337)).offset, 1u);

    // 64 more records wrap the ring: the offset is 65 mod 64.
    for (int i = 0; i < 64; ++i) {
        a.send(request(3, {'k'}));
        ASSERT_EQ(a.read(), (Bytes{5, 0, 2, 0x90, 0}));
    }
    a.send(request(7));
    EXPECT_EQ(a.read(), (Bytes{7, 0, 6, 0, 0, 0, 1, 0x90, 0}));
    // An offset past the ring names a ring position.
    a.send(eventRequest(0, 1, 64 * 1000 + 1));
    EXPECT_EQ(a.read(), (Bytes{8, 0, 3, 0, 0x90, 0}));
}

TEST_F(Monitor, DisconnectedWaiterIsForgotten) {
    MonitorProcess m;
    ASSERT_TRUE(m.waitReady(socket));
    Control a(socket);
    {
        Control parked(socket);
        parked.send(eventRequest(0, 0, 0));
        parked.send(eventRequest(1, 0, 0));
        a.send(request(7));  // both parked requests are handled before this answer
        ASSERT_EQ(a.read().size(), 9u);
    }
    // A new connection usually gets the parked one's descriptor number: it must not receive the
    // record the closed connection waited for.
    Control reuse(socket);
    a.send(request(7));
    ASSERT_EQ(a.read().size(), 9u);
    a.send(request(3, {'k'}));
    EXPECT_EQ(a.read(), (Bytes{5, 0, 2, 0x90, 0}));
    EXPECT_TRUE(reuse.read(300).empty());
}

TEST_F(Monitor, OnlyTrustedPeersAnnounceKeys) {
    // 65534 may use the monitor, but not announce keys.
    MonitorProcess m({{"ULVEX_MONITOR_CLIENT_UIDS", std::to_string(kNobody)}});
    ASSERT_TRUE(m.waitReady(socket));
    openRootForNobody(root.path());
    EXPECT_EQ(runAsNobody([&] {
        Control c(socket);
        if (!c.connected()) return 11;
        c.send(request(3, {'k', 'e', 'y'}));  // a removal from an untrusted user: refused, not recorded
        if (c.read() != Bytes{0xE0, 0x11, 0x00, 0x70, 0xFF, 0xFF}) return 12;
        c.send(request(7));
        return c.read() == Bytes{7, 0, 6, 0, 0, 0, 0, 0x90, 0} ? 0 : 13;
    }), 0);

    Control own(socket);  // the same message from root is acknowledged and recorded (slot 0)
    own.send(request(3, {'k', 'e', 'y'}));
    EXPECT_EQ(own.read(), (Bytes{5, 0, 2, 0x90, 0}));
    own.send(request(7));
    EXPECT_EQ(own.read(), (Bytes{7, 0, 6, 0, 0, 0, 1, 0x90, 0}));
}

}  // namespace
