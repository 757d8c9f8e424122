// ulvex-keysim as a person uses it, with the real card behind the keys, and a host reaching the
// keys through the stand-in: one script, the same replies over the three classes; files kept
// across a restart of the bus; the command log; unplugging.
#include <gtest/gtest.h>
#include <libusb.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "HostSide.h"
#include "TestRoot.h"
#include "bus/LocalBus.h"

extern char** environ;
using hostside::Bytes;

namespace {

struct Cli {
    int status = -1;
    std::string out;
};

Cli cli(std::vector<std::string> args) {
    args.insert(args.begin(), KEYSIM_CLI);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int pipeFds[2];
    Cli r;
    if (::pipe2(pipeFds, O_CLOEXEC) < 0) return r;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, pipeFds[1], 1);
    posix_spawn_file_actions_addclose(&fa, pipeFds[0]);
    pid_t pid;
    const int rc = posix_spawn(&pid, KEYSIM_CLI, &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(pipeFds[1]);
    if (rc == 0) {
        char buf[512];
        ssize_t n;
        while ((n = ::read(pipeFds[0], buf, sizeof buf)) > 0) r.out.append(buf, n);
        int st;
        ::waitpid(pid, &st, 0);
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    ::close(pipeFds[0]);
    return r;
}

struct DaemonFixture : ::testing::Test {
    ulvex::test::TestRoot root;
    libusb_context* ctx = nullptr;
    std::string stateRoot = root.at("/keys");

    void SetUp() override {
        ASSERT_EQ(cli({"start", "--state-root", stateRoot}).status, 0);
        ASSERT_EQ(libusb_init(&ctx), 0);
    }
    void TearDown() override {
        libusb_exit(ctx);
        cli({"stop"});
    }
    std::string plug(const std::vector<std::string>& opts) {
        std::vector<std::string> args{"plug"};
        args.insert(args.end(), opts.begin(), opts.end());
        Cli r = cli(args);
        EXPECT_EQ(r.status, 0);
        return r.out.substr(0, r.out.find('\n'));
    }
    // The one key on the bus of that class, opened and claimed.
    bool open(int cls, hostside::Opened& o) {
        libusb_device** list = nullptr;
        ssize_t n = libusb_get_device_list(ctx, &list);
        int rc = LIBUSB_ERROR_NOT_FOUND;
        for (ssize_t i = 0; i < n && rc; ++i) {
            libusb_config_descriptor* cfg = nullptr;
            if (libusb_get_config_descriptor(list[i], 0, &cfg) == 0) {
                const bool match = cfg->interface[0].altsetting[0].bInterfaceClass == cls;
                libusb_free_config_descriptor(cfg);
                if (match) rc = hostside::connect(list[i], cls, o);
            }
        }
        libusb_free_device_list(list, 1);
        return rc == 0;
    }
    static int transmit(int cls, hostside::Opened& o, const Bytes& apdu, Bytes& resp) {
        Bytes csw[2];
        return cls == 3 ? hostside::hidTransmit(o, apdu, resp)
               : cls == 11 ? hostside::ccidTransmit(o, apdu, resp)
                           : hostside::botTransmit(o, apdu, resp, csw);
    }
};

const Bytes kSelectDf{0x00, 0xA4, 0x00, 0x00, 0x02, 0xDF, 0x20};
const Bytes kSelectFormat{0x00, 0xA4, 0x00, 0x00, 0x02, 0xA3, 0x10};
const Bytes kReadCustomId{0x00, 0xB0, 0x00, 0x04, 0x04};

}  // namespace

TEST_F(DaemonFixture, OneScriptTheSameRepliesOverTheThreeClasses) {
    const std::vector<Bytes> script = {kSelectDf, kSelectFormat, kReadCustomId, {0x00, 0xA4, 0x00, 0x00, 0x02, 0x12, 0x34},
                                       {0x00, 0xB0, 0x00, 0x1F, 0x02}};
    std::vector<std::vector<Bytes>> replies;
    for (const char* cls : {"hid", "bot", "ccid"}) {
        SCOPED_TRACE(cls);
        plug({"--class", cls, "--serial", std::string("KEY") + cls});
        const int c = std::string(cls) == "hid" ? 3 : std::string(cls) == "ccid" ? 11 : 8;
        hostside::Opened o;
        ASSERT_TRUE(open(c, o));
        std::vector<Bytes> got;
        for (const auto& apdu : script) {
            Bytes resp;
            ASSERT_EQ(transmit(c, o, apdu, resp), 0);
            got.push_back(resp);
        }
        hostside::disconnect(o);
        replies.push_back(got);
    }
    EXPECT_EQ(replies[0][2], (Bytes{'K', '7', 'M', '2', 0x90, 0x00}));
    EXPECT_EQ(replies[0][3], (Bytes{0x6A, 0x82}));
    EXPECT_EQ(replies[0][4], (Bytes{0x6B, 0x00}));  // past the end of the 32-byte file
    EXPECT_EQ(replies[1], replies[0]);
    EXPECT_EQ(replies[2], replies[0]);

    Cli log = cli({"log", "3"});
    EXPECT_EQ(log.status, 0);
    EXPECT_NE(log.out.find("00 A4 00 00 len=7 sw=9000"), std::string::npos) << log.out;
    EXPECT_NE(log.out.find("00 B0 00 04 len=5 sw=9000"), std::string::npos) << log.out;
    Cli list = cli({"list"});
    EXPECT_NE(list.out.find("3 ccid serial=KEYccid id=K7M2 device=1780-0303-20-3-3-3\n"), std::string::npos) << list.out;
}

TEST_F(DaemonFixture, KeyKeepsItsFilesAcrossARestartOfTheBus) {
    plug({"--class", "hid", "--serial", "KEEP1", "--id", "ZQ42"});
    hostside::Opened o;
    ASSERT_TRUE(open(3, o));
    Bytes resp;
    const Bytes update{0x00, 0xD6, 0x00, 0x00, 0x05, 'h', 'e', 'l', 'l', 'o'};
    for (const Bytes& apdu : {kSelectDf, Bytes{0x00, 0xA4, 0x00, 0x00, 0x02, 0xA3, 0x14}, update}) {
        ASSERT_EQ(hostside::hidTransmit(o, apdu, resp), 0);
        ASSERT_EQ(resp, (Bytes{0x90, 0x00}));
    }
    hostside::disconnect(o);

    ASSERT_EQ(cli({"stop"}).status, 0);
    ASSERT_EQ(cli({"start", "--state-root", stateRoot}).status, 0);
    plug({"--class", "hid", "--serial", "KEEP1"});
    ASSERT_TRUE(open(3, o));
    ASSERT_EQ(hostside::hidTransmit(o, {0x00, 0xA4, 0x00, 0x00, 0x02, 0xA3, 0x14}, resp), 0);
    ASSERT_EQ(hostside::hidTransmit(o, {0x00, 0xB0, 0x00, 0x00, 0x05}, resp), 0);
    EXPECT_EQ(resp, (Bytes{'h', 'e', 'l', 'l', 'o', 0x90, 0x00}));
    ASSERT_EQ(hostside::hidTransmit(o, kSelectFormat, resp), 0);
    ASSERT_EQ(hostside::hidTransmit(o, kReadCustomId, resp), 0);
    EXPECT_EQ(resp, (Bytes{'Z', 'Q', '4', '2', 0x90, 0x00}));  // the kept files, not the new defaults

    EXPECT_EQ(cli({"unplug"}).status, 0);
    EXPECT_EQ(hostside::hidTransmit(o, kSelectDf, resp), LIBUSB_ERROR_NO_DEVICE);
    libusb_close(o.handle);
}

TEST_F(DaemonFixture, ClientRefusesWhatItCannotDo) {
    EXPECT_NE(cli({"press"}).status, 0);  // no key to pick
    EXPECT_EQ(cli({"plug", "--class", "usb"}).status, 2);
    EXPECT_NE(cli({"plug", "--id", "TOOLONG"}).status, 0);
    EXPECT_NE(cli({"start"}).status, 0);  // already running
    EXPECT_EQ(cli({"bogus"}).status, 2);
    // With one key plugged, a PIN of digits is the PIN, not a key number.
    ASSERT_EQ(cli({"plug"}).status, 0);
    Cli typed = cli({"type-pin", "123456"});
    EXPECT_EQ(typed.status, 0);
    EXPECT_EQ(typed.out, "6985\n");  // the key asked for no PIN
}

TEST(LocalBus, ServesRealCardsMadeAsPlugged) {
    ulvex::test::TestRoot root;
    keysim::bus::LocalBus bus;
    keysim::bus::KeySpec spec;
    spec.transport = keysim::TransportClass::BulkOnly;
    spec.serial = "HVR0000000000777";
    spec.bufferUnits = 2;
    bus.client().plug(spec);
    libusb_context* ctx = nullptr;
    ASSERT_EQ(libusb_init(&ctx), 0);
    libusb_device** list = nullptr;
    ASSERT_EQ(libusb_get_device_list(ctx, &list), 1);
    hostside::Opened o;
    ASSERT_EQ(hostside::connect(list[0], 8, o), 0);
    libusb_free_device_list(list, 1);
    Bytes resp, csw[2];
    ASSERT_EQ(hostside::botTransmit(o, {0xF0, 0xF6, 0x00, 0x00, 0x00}, resp, csw), 0);
    ASSERT_GE(resp.size(), 79u);
    EXPECT_EQ(std::string(resp.begin() + 52, resp.begin() + 68), spec.serial);
    EXPECT_EQ(resp[76] & 0x7F, 2);
    EXPECT_EQ(Bytes(resp.end() - 2, resp.end()), (Bytes{0x90, 0x00}));
    // A real card that asks for no PIN refuses one typed on it.
    EXPECT_EQ(bus.client().typePin(bus.client().list().front().id, "12345678"), 0x6985);
    hostside::disconnect(o);
    libusb_exit(ctx);
}
