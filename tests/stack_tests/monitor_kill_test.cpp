// The monitor killed (SIGKILL) while it waits for the key's answer to the k-th command of an
// operation: the client reports the lost connection with its layer's code; a new monitor starts
// over what the dead one left behind (its sockets, lock file and the keys' semaphores), serves both
// keys again, and the operation then succeeds. A representative subset: a login, an object write
// and a PKCS#11 signature, each cut at its first, middle and last command.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "FaultSweep.h"
#include "MonitorPaths.h"
#include "Provision.h"

namespace {

using namespace faultsweep;

struct KillCase {
    const char* name;
    Layer layer;
    std::string operation;
};

TEST(MonitorKilled, ClientsReportTheLostMonitorAndWorkAfterTheRestart) {
    Sweep s;
    s.plugOther();
    uint32_t slot = s.plug();
    ASSERT_NE(slot, 0u);
    ulvex::test::provision(s.stack(), s.key(), ulvex::test::KeyAlgorithm::Rsa2048, kPin);
    auto& bus = s.stack().bus();
    const uint32_t id = s.key().info.id;

    // The slot that serves a serial, once the monitor serves both keys.
    auto slotOf = [&](const std::string& serial) -> uint32_t {
        uint32_t found = 0;
        ulvex::test::eventually([&] {
            const auto slots = ulvex::test::Stack::slots();
            if (slots.size() != 2) return false;
            for (uint32_t sl : slots)
                if (s.check(sl).serial == serial) found = sl;
            return found != 0;
        });
        return found;
    };

    uint32_t otherSlot = s.other().slot;
    for (const KillCase& c : {KillCase{"C_Sign", Layer::P11, "sign"}, KillCase{"login", Layer::Token, "login"},
                              KillCase{"object write", Layer::Token, "write"}}) {
        SCOPED_TRACE(c.name);
        for (int at : {0, 1, 2}) {  // the first, the middle and the last command
            // Counted again each time: a fresh monitor's first call reads what later ones find cached.
            bus.clearLog(id);
            ASSERT_EQ(s.client({c.operation, std::to_string(slot), kPin}).code, 0);
            const size_t commands = bus.log(id).size();
            const size_t k = at == 0 ? 1 : at == 1 ? (commands + 1) / 2 : commands;
            SCOPED_TRACE("monitor killed at command " + std::to_string(k) + " of " + std::to_string(commands));
            bus.clearLog(id);
            bus.armFault(id, keysim::FaultKind::HoldAfterCommands, int(k));
            const pid_t client = s.start({FAULT_CLIENT, c.operation, std::to_string(slot), kPin});
            ASSERT_TRUE(ulvex::test::eventually([&] { return bus.log(id).size() >= k; }))
                << "the key carried out the commands before the held one";
            // What a SIGKILL leaves behind and the new monitor must start over: both keys' sockets
            // and the lock file (the keys' semaphores are taken with undo, so the kernel frees them).
            for (uint32_t held : {slot, otherSlot})
                EXPECT_EQ(access(ulvex::test::Stack::keySocket(held).c_str(), F_OK), 0) << "the socket of slot " << held;
            EXPECT_EQ(access(monitor::LockFilePath().c_str(), F_OK), 0) << "the monitor's lock file";
            ASSERT_TRUE(s.stack().restartMonitorAfterKill()) << "a new monitor starts over the dead one's state";
            const Outcome cut = s.finish(client);
            EXPECT_EQ(cut.exit, 0) << cut.out;
            EXPECT_TRUE(cut.reported && IsRemovalCode(c.layer, cut.code))
                << "the client reported " << std::hex << cut.code << ":\n" << cut.out;

            slot = slotOf(s.key().info.serial);
            ASSERT_NE(slot, 0u) << "the new monitor serves both keys";
            otherSlot = slotOf(s.other().info.serial);
            EXPECT_EQ(s.client({"login", std::to_string(otherSlot), kPin}).code, 0) << "the other key works";
            const Outcome again = s.client({c.operation, std::to_string(slot), kPin});
            EXPECT_EQ(again.code, 0) << "the operation works after the restart:\n" << again.out;
        }
    }
    // What the cut writes left behind reads back whole.
    EXPECT_FALSE(s.check(slot).readPastEnd);
    // The stack's own record of the slots is the first monitor's: take both keys out here.
    bus.unplug(id);
    bus.unplug(s.other().info.id);
    EXPECT_TRUE(ulvex::test::eventually([] { return ulvex::test::Stack::slots().empty(); }));
}

}  // namespace
