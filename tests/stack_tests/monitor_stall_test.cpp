// A control client that requests events and never reads, its replies piling up in the monitor,
// while a key is plugged and pulled: the key gets its slot and loses it as if no one stalled,
// another client sees both events, and the stalled client is still connected afterwards with every
// reply it was owed.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "Stack.h"

namespace {

using montest::Bytes;
using montest::Control;

constexpr uint32_t kArrival = 1, kRemoval = 2;  // SLOT_DEVICEARRIVAL, SLOT_DEVICEREMOVE
constexpr size_t kEventFrame = 337;

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The ring position that the next event takes.
uint32_t NextOffset(Control& c) {
    c.send(montest::request(7));
    const Bytes r = c.read();
    return r.size() == 9 ? uint32_t(r[3]) << 24 | uint32_t(r[4]) << 16 | uint32_t(r[5]) << 8 | r[6] : 0xFFFFFFFF;
}

// The next arrival or removal from offset on, waited for (mode 0, filter 1).
montest::Event NextPlugEvent(Control& c, uint32_t offset) {
    c.send(montest::eventRequest(1, 0, offset));
    return montest::parseEvent(c.readN(kEventFrame, 30000));
}

// The login-state reply of a key's socket: 30 bytes ending 90 00 while the slot serves its key.
bool SlotAnswers(uint32_t slot) {
    Control key(ulvex::test::Stack::keySocket(slot));
    key.send({0x11, 0x11, 0x00});
    const Bytes r = key.readN(30, 10000);
    return r.size() == 30 && r[28] == 0x90 && r[29] == 0x00;
}

TEST(MonitorStall, AKeyPluggedAndPulledDuringAStallGetsItsSlotAndLosesIt) {
    ulvex::test::StackOptions options;
    options.install = false;  // no library is loaded: the monitor and its sockets are the whole test
    options.monitorEnv = {{"ULVEX_MONITOR_CLIENT_QUEUE_BYTES", "4194304"}};
    ulvex::test::Stack stack(options);
    const std::string control = ulvex::test::Stack::controlSocket();
    // A key already here puts an arrival in the ring: every non-blocking read of it is answered.
    const ulvex::test::PluggedKey first = stack.plug();
    ASSERT_NE(first.slot, 0u);

    // The stalled client: small receive buffer, blocking writes, never a read.
    const int stalled = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, control.c_str(), sizeof a.sun_path - 1);
    ASSERT_EQ(::connect(stalled, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    int small = 4096;
    setsockopt(stalled, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    Bytes burst;
    for (int i = 0; i < 100; ++i) burst = burst + montest::eventRequest(0, 1, 0);
    constexpr int kBursts = 30;  // about a megabyte of replies, far more than the socket buffers hold
    Control watcher(control);
    for (int round = 0; round < kBursts; ++round) {
        ASSERT_EQ(::send(stalled, burst.data(), burst.size(), MSG_NOSIGNAL), ssize_t(burst.size()));
        ASSERT_NE(NextOffset(watcher), 0xFFFFFFFFu) << "another client is answered, round " << round;
    }
    // It waits for the next arrival too: that event is queued behind its unread replies.
    const uint32_t offset = NextOffset(watcher);
    const Bytes wait = montest::eventRequest(1, 0, offset);
    ASSERT_EQ(::send(stalled, wait.data(), wait.size(), MSG_NOSIGNAL), ssize_t(wait.size()));

    const ulvex::test::PluggedKey second = stack.plug();
    ASSERT_NE(second.slot, 0u) << "the key plugged during the stall got no slot";
    const montest::Event arrival = NextPlugEvent(watcher, offset);
    EXPECT_EQ(arrival.type, kArrival);
    EXPECT_EQ(arrival.slot, second.slot);
    EXPECT_TRUE(SlotAnswers(second.slot));

    ASSERT_TRUE(stack.unplug(second)) << "the key pulled during the stall kept its slot";
    const montest::Event removal = NextPlugEvent(watcher, arrival.offset);
    EXPECT_EQ(removal.type, kRemoval);
    EXPECT_EQ(removal.slot, second.slot);
    EXPECT_FALSE(SlotAnswers(second.slot));
    EXPECT_TRUE(SlotAnswers(first.slot));

    // The stalled client was never dropped: it reads every reply it asked for, the arrival last.
    size_t total = 0;
    Bytes last;
    const size_t owed = size_t(kBursts) * 100 * kEventFrame + kEventFrame;
    uint8_t buffer[65536];
    while (total < owed) {
        pollfd p{stalled, POLLIN, 0};
        if (::poll(&p, 1, 10000) != 1) break;
        const ssize_t n = ::read(stalled, buffer, sizeof buffer);
        if (n <= 0) break;
        total += size_t(n);
        last.insert(last.end(), buffer, buffer + n);
        if (last.size() > kEventFrame) last.erase(last.begin(), last.end() - long(kEventFrame));
    }
    EXPECT_EQ(total, owed);
    EXPECT_EQ(montest::parseEvent(last).type, kArrival);
    EXPECT_EQ(montest::parseEvent(last).slot, second.slot);
    ::close(stalled);
    EXPECT_TRUE(stack.unplugAll());
}

}  // namespace
