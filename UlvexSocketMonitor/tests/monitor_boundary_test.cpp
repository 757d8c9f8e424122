// The monitor program as a boundary: framing of the control socket, other local users, connection
// limits, a thousand idle connections and clients that do not read.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <vector>

#include "MonitorPaths.h"
#include "OtherUser.h"
#include "TestRoot.h"
#include "monitor_support.h"

using namespace montest;
using namespace ulvex::test;

namespace {

using Env = std::map<std::string, std::string>;
const Bytes kBadRequest{0xE0, 0x11, 0x00, 0x01, 0xFF, 0xFF};
const Bytes kRefused{0xE0, 0x11, 0x00, 0x70, 0xFF, 0xFF};
const Bytes kBusy{0xE0, 0x11, 0x00, 0x71, 0xFF, 0xFF};
const Bytes kOffsetZero{7, 0, 6, 0, 0, 0, 0, 0x90, 0};

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Reads until the peer closes (true) or nothing comes for a while (false).
bool closedByPeer(int fd) {
    char buffer[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10000) != 1) return false;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) return true;
        if (n < 0) return errno == ECONNRESET;
    }
}

// A client socket connected without blocking, as the token library connects; -1 when the
// connect fails (EAGAIN included: that is what a full backlog answers).
int connectRaw(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::strncpy(sa.sun_path, path.c_str(), sizeof sa.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) return fd;
    ::close(fd);
    return -1;
}

Bytes readSome(int fd, size_t n) {
    Bytes out;
    while (out.size() < n) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10000) != 1) break;
        uint8_t buffer[512];
        const ssize_t got = ::read(fd, buffer, std::min(sizeof buffer, n - out.size()));
        if (got <= 0) break;
        out.insert(out.end(), buffer, buffer + got);
    }
    return out;
}

void sendAll(int fd, const Bytes& b) { ASSERT_EQ(::send(fd, b.data(), b.size(), MSG_NOSIGNAL), ssize_t(b.size())); }

struct Boundary : ::testing::Test {
    ulvex::test::TestRoot root;
    std::string socket = monitor::OwnControlSocketPath();
};

TEST_F(Boundary, ControlRequestsAreCutByTheirLength) {
    MonitorProcess m(Env{{"ULVEX_MONITOR_FRAME_TIMEOUT_MS", "300"}});
    ASSERT_TRUE(m.waitReady(socket));
    const Bytes offset = request(7), exist = request(1, {0, 0, 0, 1});
    const Bytes existReply{1, 0, 3, 0, 0x90, 0};
    struct Case {
        const char* what;
        std::vector<Bytes> writes;
        Bytes replies;
        bool closes;
    } cases[] = {
        {"two frames in one write", {offset + exist}, kOffsetZero + existReply, false},
        {"one frame over three writes", {{7}, {0, 0}, {}}, kOffsetZero, false},
        {"a payload split from its header", {{1, 0, 4}, {0, 0, 0, 1}}, existReply, false},
        {"the token library's offset request", {{7, 0, 2, 0xFF, 0xFF}}, kOffsetZero, false},
        {"an unknown type, then a known one", {request(12, {1}) + offset}, kBadRequest + kOffsetZero, false},
        {"a length above the largest request", {{9, 0x01, 0x50}}, kBadRequest, true},
        {"an incomplete frame that never ends", {{1, 0, 4, 0}}, kBadRequest, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Control client(socket);
        for (const Bytes& w : c.writes)
            if (!w.empty()) client.send(w);
        EXPECT_EQ(client.readN(c.replies.size()), c.replies);
        if (c.closes) {
            EXPECT_TRUE(client.read(10000).empty());
        } else {
            client.send(offset);
            EXPECT_EQ(client.read(), kOffsetZero);
        }
    }
}

TEST_F(Boundary, AnotherUserIsRefusedUnlessTheSettingsAdmitIt) {
    openRootForNobody(root.path());
    struct Case {
        const char* what;
        Env env;
        bool admitted;
    } cases[] = {
        {"not listed", {}, false},
        {"listed by user id", {{"ULVEX_MONITOR_CLIENT_UIDS", "7,65534"}}, true},
        {"member of the client group", {{"ULVEX_MONITOR_CLIENT_GROUP", "65534"}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MonitorProcess m(c.env);
        ASSERT_TRUE(m.waitReady(socket));
        const bool admitted = c.admitted;
        EXPECT_EQ(runAsNobody([&] {
            Control client(socket);
            if (!client.connected()) return 11;  // the folders refused, not the monitor
            client.send(request(7));
            const Bytes reply = client.readN(admitted ? 9 : 6);
            if (reply != (admitted ? kOffsetZero : kRefused)) return 12;
            return admitted || client.read(10000).empty() ? 0 : 13;
        }), 0);
        Control own(socket);  // the monitor's own user is served all the same
        own.send(request(7));
        EXPECT_EQ(own.read(), kOffsetZero);
    }
}

TEST_F(Boundary, ConnectionsOverTheLimitAreRefusedAndTheOthersServed) {
    MonitorProcess m(Env{{"ULVEX_MONITOR_MAX_CLIENTS_PER_UID", "3"}});
    ASSERT_TRUE(m.waitReady(socket));
    std::vector<std::unique_ptr<Control>> held;
    // The start-up probe's connection may still count for a moment.
    ASSERT_TRUE(ulvex::test::eventually([&] {
        held.clear();
        for (int i = 0; i < 3; ++i) {
            held.push_back(std::make_unique<Control>(socket));
            held.back()->send(request(7));
            if (held.back()->read() != kOffsetZero) return false;
        }
        return true;
    }));
    Control excess(socket);
    EXPECT_EQ(excess.read(), kBusy);
    EXPECT_TRUE(excess.read(10000).empty());
    held[0]->send(request(7));
    EXPECT_EQ(held[0]->read(), kOffsetZero);
    held.pop_back();  // a closed connection frees its place
    EXPECT_TRUE(ulvex::test::eventually([&] {
        Control next(socket);
        next.send(request(7));
        return next.read() == kOffsetZero;
    }));
}

TEST_F(Boundary, ElevenHundredIdleConnectionsAndAHighDescriptorLeaveItServing) {
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    const rlimit old = limit;
    ASSERT_GE(limit.rlim_max, 2600u) << "the test needs descriptors above 2048";
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 4096);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);  // the monitor inherits it
    {
        MonitorProcess m(Env{{"ULVEX_MONITOR_MAX_CLIENTS_PER_UID", "2000"}});
        ASSERT_TRUE(m.waitReady(socket));
        std::vector<int> idle;
        for (int i = 0; i < 1100; ++i) {
            const int fd = connectRaw(socket);
            ASSERT_GE(fd, 0) << i;
            idle.push_back(fd);
        }
        // The last connections have descriptors above 1023 in the monitor too.
        const int last = idle.back();
        sendAll(last, request(7));
        EXPECT_EQ(readSome(last, 9), kOffsetZero);
        // A client whose own descriptor is above 1023.
        const int high = 2000;
        ASSERT_EQ(::dup2(connectRaw(socket), high), high);
        sendAll(high, request(1, {0, 0, 0, 1}));
        EXPECT_EQ(readSome(high, 6), (Bytes{1, 0, 3, 0, 0x90, 0}));
        ::close(high);
        for (int fd : idle) ::close(fd);
        EXPECT_TRUE(ulvex::test::eventually([&] {
            Control after(socket);
            after.send(request(7));
            return after.read() == kOffsetZero;
        }));
        EXPECT_EQ(kill(m.pid(), 0), 0);
    }
    setrlimit(RLIMIT_NOFILE, &old);
}

TEST_F(Boundary, AClientThatDoesNotReadHoldsUpNobodyAndIsDropped) {
    MonitorProcess m(Env{{"ULVEX_MONITOR_CLIENT_QUEUE_BYTES", "1048576"}});
    ASSERT_TRUE(m.waitReady(socket));
    // One removal record in the ring: each non-blocking read of it answers 337 bytes.
    Control other(socket);
    other.send(request(3, {'k'}));
    ASSERT_EQ(other.read(), (Bytes{5, 0, 2, 0x90, 0}));
    const int stalled = connectRaw(socket);
    ASSERT_GE(stalled, 0);
    ASSERT_EQ(fcntl(stalled, F_SETFL, 0), 0);  // its writes wait for the monitor to read them
    int small = 4096;
    setsockopt(stalled, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    Bytes burst;
    for (int i = 0; i < 100; ++i) burst = burst + eventRequest(0, 1, 0);
    // Replies the kernel cannot hold pile up in the monitor's queue for this client.
    for (int round = 0; round < 2; ++round) {
        sendAll(stalled, burst);
        other.send(request(7));
        EXPECT_EQ(other.read(), (Bytes{7, 0, 6, 0, 0, 0, 1, 0x90, 0})) << round;
    }
    // Past the bound the client is dropped; what it was sent ends with the close.
    for (int round = 0; round < 1000; ++round)
        if (::send(stalled, burst.data(), burst.size(), MSG_NOSIGNAL) < 0) break;
    EXPECT_TRUE(closedByPeer(stalled));
    ::close(stalled);
    other.send(request(7));
    EXPECT_EQ(other.read(), (Bytes{7, 0, 6, 0, 0, 0, 1, 0x90, 0}));
}

TEST_F(Boundary, ThreeHundredClientsConnectingAtOnceAreAllAnswered) {
    MonitorProcess m;
    ASSERT_TRUE(m.waitReady(socket));
    std::vector<int> clients;
    for (int i = 0; i < 300; ++i) {
        const int fd = connectRaw(socket);
        ASSERT_GE(fd, 0) << i << ": " << std::strerror(errno);
        clients.push_back(fd);
    }
    for (int fd : clients) sendAll(fd, request(7));
    int answered = 0;
    for (int fd : clients) {
        answered += readSome(fd, 9) == kOffsetZero;
        ::close(fd);
    }
    EXPECT_EQ(answered, 300);
}

TEST_F(Boundary, TheLockFileIsOutOfOtherUsersReach) {
    MonitorProcess m;
    ASSERT_TRUE(m.waitReady(socket));
    openRootForNobody(root.path());
    ASSERT_EQ(chmod(root.at("/run").c_str(), 0755), 0);
    const std::string lock = monitor::LockFilePath();
    EXPECT_EQ(runAsNobody([&] {
        // Neither held (no write access for a lock) nor replaced (the folder is not theirs).
        if (::open(lock.c_str(), O_RDWR) >= 0 || errno != EACCES) return 11;
        if (::unlink(lock.c_str()) == 0 || errno != EACCES) return 12;
        return ::open(lock.c_str(), O_RDONLY) >= 0 ? 0 : 13;
    }), 0);
}

}  // namespace
