// Monitor connection: socket paths, connection failure, the reply forms of an exchange.
#include <dirent.h>

#include <gtest/gtest.h>

#include "KeyPeer.h"
#include "QbxException.h"
#include "SlotAutoConnectAndLock.h"
#include "TokenTrace.h"
#include "TokenFixture.h"
#include "UlvexStatus.h"
#include "platform/Paths.h"

using namespace tokentest;

namespace {
int OpenDescriptors() {
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    while (readdir(d)) ++n;
    closedir(d);
    return n;
}
}  // namespace

TEST(MonitorConnection, SocketPathsFollowTheEdition) {
    EXPECT_EQ(SlotPath(0), ulvex::paths::tmpDir() + "/.HVR_VARNO.sock");
    EXPECT_EQ(SlotPath(3), ulvex::paths::tmpDir() + "/.HVR_VARNO_3.sock");
}

TEST(MonitorConnection, NoMonitorGivesNoDeviceAndLeavesNoDescriptor) {
    QBX_TRACE(g_TokenTrace, 0, "\n");  // the trace log stays open once written: open it first
    const int before = OpenDescriptors();
    CUlvexSocketIns conn;
    try {
        CSlotAutoConnectAndLock scope(&conn, 9);
        FAIL() << "connected without a monitor";
    } catch (const QBX::CQbxException& e) {
        EXPECT_EQ(e.GetCode(), Ulvex::ULVEX_E_NODEVICE);
    }
    EXPECT_EQ(conn.GetSocketID(), 0);
    EXPECT_EQ(OpenDescriptors(), before);
}

TEST(MonitorConnection, ReplyForms) {
    struct Case {
        std::string reply;
        long result;
        unsigned int length;
        uint32_t status;
    } cases[] = {
        {"00000005FFFF", -1, 0, 5},                            // the monitor's error reply
        {"6A82", 0x6A82, 0, 0xE0E06A82},                       // a bare status word
        {std::string(512, 'A') + "9000", 0x9000, 256, 0xE0E09000},
        {"90", -1, 0, Ulvex::ULVEX_E_BADARG},                  // shorter than a status word
    };
    Bytes next;
    KeyPeer peer(SlotPath(4), [&](const Bytes&) { return next; });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply.substr(0, 16));
        next = fromHex(c.reply);
        CUlvexSocketIns conn;
        CSlotAutoConnectAndLock scope(&conn, 4);
        const unsigned char cmd[] = {0x00, 0xA4, 0x00, 0x00};
        EXPECT_EQ(conn.Exec(cmd, sizeof cmd), c.result);
        EXPECT_EQ(conn.ReplyLength(), c.length);
        EXPECT_EQ(conn.GetLastStatus(), c.status);
    }
}

// The monitor closes a key's connection when the key leaves (or the monitor dies): the caller is
// told the key is gone, the code every layer above reads as a removed key.
TEST(MonitorConnection, PeerClosingDuringTheReadThrowsNoDevice) {
    KeyPeer peer(SlotPath(4), [](const Bytes&) { return Bytes(); });
    CUlvexSocketIns conn;
    CSlotAutoConnectAndLock scope(&conn, 4);
    const unsigned char cmd[] = {0x00, 0x84, 0x00, 0x00, 0x08};
    try {
        conn.Exec(cmd, sizeof cmd);
        FAIL();
    } catch (const QBX::CQbxException& e) {
        EXPECT_EQ(e.GetCode(), 0x8010002Eu);
    }
}

TEST(MonitorConnection, AdoptedDescriptorStaysWithItsOwner) {
    KeyPeer peer(SlotPath(4), [](const Bytes&) { return fromHex("9000"); });
    CUlvexSocketIns conn;
    CSlotAutoConnectAndLock scope(&conn, 4);
    const unsigned char cmd[] = {0xFD, 0x00, 0x00, 0x00, 0x00};
    {
        CUlvexSocketIns adopted(static_cast<unsigned int>(conn.GetSocketID()));
        EXPECT_EQ(adopted.Exec(cmd, sizeof cmd), 0x9000);
    }
    EXPECT_EQ(conn.Exec(cmd, sizeof cmd), 0x9000);
}
