// Keys opened into slots through the slot table and served on their per-key sockets: slot
// numbers, the monitor-local commands, the file cache and the monitor's error replies.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "DevStorage.h"
#include "OtherUser.h"
#include "SimKey.h"
#include "ThreadDevSocket.h"

using namespace monitortest;

namespace {

// A client of one per-key socket.
class Client {
public:
    explicit Client(unsigned slot) : Client(CThreadDevSocket::SocketPath(slot)) {}
    // By path, for a forked child: the path is built before the fork, since building it takes the
    // settings lock, which another thread of the monitor may hold at the moment of the fork.
    explicit Client(const std::string& path) {
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
        m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~Client() { ::close(m_fd); }
    bool connected() const { return m_connected; }
    int fd() const { return m_fd; }
    // The reply to command; empty when the connection gave none. A monitor that refuses the peer
    // may answer and close before the command is sent: what it answered is still read then.
    Bytes send(const Bytes& command) {
        const bool sent = ::send(m_fd, command.data(), command.size(), MSG_NOSIGNAL) == ssize_t(command.size());
        Bytes reply(4096);
        const ssize_t n = ::read(m_fd, reply.data(), reply.size());
        reply.resize(n > 0 ? size_t(n) : 0);
        if (!sent && reply.empty()) return {};
        return reply;
    }
    std::string hexOf(const Bytes& command) { return hex(send(command)); }
    // The login-state reply is [flags u32][plug count u32][serial 16][change count u32] 90 00:
    // the flags as hex, or the whole reply when it has another form.
    std::string loginFlags() {
        const Bytes r = send({0x11, 0x11, 0x00});
        if (r.size() != 30 || r[28] != 0x90 || r[29] != 0x00) return hex(r);
        return hex(Bytes(r.begin(), r.begin() + 4));
    }
    // The change count of that reply (0 when the reply has another form).
    uint32_t changes() {
        const Bytes r = send({0x11, 0x11, 0x00});
        if (r.size() != 30) return 0;
        return uint32_t(r[24]) << 24 | uint32_t(r[25]) << 16 | uint32_t(r[26]) << 8 | r[27];
    }

private:
    int m_fd = -1;
    bool m_connected = false;
};

class Slots : public SimBus {
protected:
    // A user PIN verification through the socket, pressed on the key: the monitor's gate opens.
    static void logIn(Client& c, const Key& key) {
        key.card->setButtonPolicy(keysim::ButtonPolicy::AutoPress);
        const Bytes challenge = c.send({0x00, 0x84, 0x00, 0x00, 0x10});
        ASSERT_EQ(challenge.size(), 18u);
        Bytes verify = {0x00, 0x82, 0x00, 0x00, 0x10};
        const Bytes proof = userPinProof(Bytes(challenge.begin(), challenge.begin() + 16));
        verify.insert(verify.end(), proof.begin(), proof.end());
        ASSERT_EQ(c.hexOf(verify), "90 01");
        ASSERT_EQ(c.hexOf({0xFD, 0x00, 0x00, 0x00, 0x00}), "90 00");
    }
    void TearDown() override {
        m_slots.reset();  // ends the slot threads before the bus goes
        SimBus::TearDown();
    }
    unsigned open(const Key& key) {
        unsigned slot = 0;
        EXPECT_EQ(m_slots->AppendDev(key.name, &slot, nullptr, nullptr), 0u) << key.name.GetString();
        return slot;
    }
    std::unique_ptr<CDevStorage> m_slots = std::make_unique<CDevStorage>();
};

bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

TEST_F(Slots, KeysGetSlotsFromOneAndFreedNumbersAreReused) {
    keysim::CardConfig b;
    b.serial = "HVRBBBBBBBBBBBBB";
    Key k1 = plug(), k2 = plug(TransportClass::BulkOnly, b), k3 = plug(TransportClass::Ccid);
    EXPECT_EQ(open(k1), 1u);
    EXPECT_EQ(open(k2), 2u);
    EXPECT_EQ(open(k3), 3u);
    struct stat st;
    ASSERT_EQ(::lstat(CThreadDevSocket::SocketPath(2).c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0666u);  // every user's programs connect
    EXPECT_EQ(CThreadDevSocket::SocketPath(2), m_root->path() + "/tmp/.HVR_VARNO_2.sock");

    unsigned slot = 0;
    QBX::CStringT serial;
    EXPECT_EQ(m_slots->RemoveDev(k2.name, &slot, serial), 0u);
    EXPECT_EQ(slot, 2u);
    EXPECT_STREQ(serial, "HVRBBBBBBBBBBBBB");
    EXPECT_FALSE(exists(CThreadDevSocket::SocketPath(2)));
    EXPECT_FALSE(m_slots->IsExistSlot(2));
    EXPECT_FALSE(m_slots->IsExistDev(k2.name));

    Key k4 = plug(), k5 = plug();
    EXPECT_EQ(open(k4), 2u);
    EXPECT_EQ(open(k5), 4u);
    QBX::CBufferT<unsigned int> ids;
    m_slots->GetAllSlotID(ids);
    EXPECT_EQ(std::vector<unsigned>(ids.GetElements(), ids.GetElements() + ids.GetLength()),
              (std::vector<unsigned>{1, 2, 3, 4}));

    // A name no slot carries frees nothing; a name a slot holds opens nothing.
    slot = 77;
    EXPECT_EQ(m_slots->RemoveDev("1780-0000-1-1-1", &slot, serial), 0u);
    EXPECT_EQ(slot, 77u);
    EXPECT_EQ(m_slots->AppendDev(k1.name, &slot, nullptr, nullptr), CDevStorage::kErrAlreadyOpen);
    EXPECT_EQ(slot, 77u);
}

TEST_F(Slots, AKeyThatCannotBeOpenedOrServedTakesNoSlot) {
    unsigned slot = 0;
    EXPECT_EQ(m_slots->AppendDev("1780-0303-9-9-9", &slot, nullptr, nullptr), CUlvexDeviceComm::kErrNoDevice);
    EXPECT_FALSE(m_slots->IsExistSlot(1));
    // Something at the socket's path that cannot be removed: the socket cannot be bound.
    ASSERT_EQ(::mkdir(CThreadDevSocket::SocketPath(1).c_str(), 0700), 0);
    Key key = plug();
    EXPECT_EQ(m_slots->AppendDev(key.name, &slot, nullptr, nullptr), CThreadDevSocket::kErrSocket);
    EXPECT_FALSE(m_slots->IsExistDev(key.name));
    ::rmdir(CThreadDevSocket::SocketPath(1).c_str());
    EXPECT_EQ(open(key), 1u);
}

TEST_F(Slots, LoginFlagsLiveAsLongAsTheSlot) {
    Key key = plug();
    unsigned slot = open(key);
    {
        Client c(slot);
        ASSERT_TRUE(c.connected());
        // Flags are stored only over a verification that the monitor carried.
        EXPECT_EQ(c.hexOf({0x11, 0x11, 0x01, 0x00, 0x02, 0x00, 0x00}), "69 82");
        EXPECT_EQ(c.loginFlags(), "00 00 00 00");
        logIn(c, key);
        EXPECT_EQ(c.hexOf({0x11, 0x11, 0x01, 0x00, 0x02, 0x00, 0x00}), "90 00");
        EXPECT_EQ(c.loginFlags(), "00 02 00 00");
        EXPECT_EQ(c.hexOf({0x11, 0x11, 0x01, 0x00, 0x02}), "E0 11 00 01 FF FF");
        EXPECT_EQ(c.hexOf({0x11, 0x11, 0x07}), "E0 11 00 01 FF FF");
        EXPECT_EQ(c.loginFlags(), "00 02 00 00");
    }
    // Another client of the same key sees the flags; a re-plugged key starts at 0.
    EXPECT_EQ(Client(slot).loginFlags(), "00 02 00 00");
    QBX::CStringT serial;
    m_slots->RemoveDev(key.name, &slot, serial);
    slot = open(key);
    EXPECT_EQ(Client(slot).loginFlags(), "00 00 00 00");
}

// The login-state reply names which opening of which key a slot serves: a slot id alone is reused.
TEST_F(Slots, LoginStateCarriesThePlugCountAndSerial) {
    auto identity = [](unsigned slot) {
        const Bytes r = Client(slot).send({0x11, 0x11, 0x00});
        EXPECT_EQ(r.size(), 30u);
        if (r.size() != 30) return std::make_pair(0u, std::string());
        const uint32_t count = uint32_t(r[4]) << 24 | uint32_t(r[5]) << 16 | uint32_t(r[6]) << 8 | r[7];
        return std::make_pair(count, std::string(r.begin() + 8, r.begin() + 24));
    };
    Key key = plug();
    unsigned slot = open(key);
    const auto first = identity(slot);
    EXPECT_EQ(first.second, "HVR0000000000001");
    EXPECT_EQ(identity(slot), first);  // stable while the key stays
    QBX::CStringT serial;
    m_slots->RemoveDev(key.name, &slot, serial);
    ASSERT_EQ(open(key), slot);  // the same key in the same slot id...
    const auto again = identity(slot);
    EXPECT_EQ(again.second, first.second);
    EXPECT_GT(again.first, first.first);  // ...is another opening
}

// The change count moves on with every command that may change the key, whoever sends it, and
// stays with those that only read or use it.
TEST_F(Slots, ChangeCountFollowsCommandsThatMayChangeTheKey) {
    Key key = plug();
    unsigned slot = open(key);
    uint32_t last = 0;
    {
        Client c(slot);
        ASSERT_TRUE(c.connected());
        logIn(c, key);
        struct Case {
            Bytes command;
            bool changes;
        } cases[] = {
            {{0x00, 0xA4, 0x00, 0x00, 0x02, 0xA3, 0x11}, false},           // SELECT
            {{0x00, 0xB0, 0x00, 0x00, 0x20}, false},                         // READ BINARY (from the key)
            {{0x00, 0xB0, 0x00, 0x00, 0x20}, false},                         // ... and from the cache
            {{0x00, 0x84, 0x00, 0x00, 0x08}, false},                         // random bytes
            {{0xF0, 0xF6, 0x00, 0x00, 0x00}, false},                         // device information
            {{0x10, 0xF6, 0x00, 0x11, 0x04}, false},                         // PIN information
            {{0xE0, 0x22, 0x81, 0xB6, 0x03, 0x01, 0x00, 0x00}, false},       // security environment
            {{0xE0, 0x2A, 0x9E, 0x9A, 0x00}, false},                         // a signature fetch
            {{0x11, 0x11, 0x01, 0x00, 0x02, 0x00, 0x00}, false},             // login flags
            {{0x00, 0xD6, 0x00, 0x04, 0x02, 0x41, 0x42}, true},              // UPDATE BINARY (the label)
            {{0xF0, 0xFE, 0x00, 0x01, 0x01, 0x01}, true},                    // a setting of the key
            {{0x11, 0x11, 0x04}, true},                                      // the file cache dropped
            {{0x77, 0x00, 0x00, 0x00}, true},                                // unknown: may change anything
        };
        for (const Case& k : cases) {
            const uint32_t before = c.changes();
            c.send(k.command);
            EXPECT_EQ(c.changes() != before, k.changes) << hex(k.command);
        }
        last = c.changes();
    }
    // The next client of the slot sees the same count.
    EXPECT_EQ(Client(slot).changes(), last);
}

class Cache : public Slots {
protected:
    void SetUp() override {
        Slots::SetUp();
        m_key = plug();
        m_slot = open(m_key);
        m_client = std::make_unique<Client>(m_slot);
        ASSERT_TRUE(m_client->connected());
    }
    void TearDown() override {
        m_client.reset();
        Slots::TearDown();
    }
    // The READ BINARY commands the key carried out since the last call, as "offset+length".
    std::vector<std::string> keyReads() {
        std::vector<std::string> out;
        for (const auto& e : m_key.card->commands(0xB0)) {
            const Bytes& c = e.command;
            EXPECT_TRUE(e.enveloped);
            out.push_back(std::to_string(c[2] << 8 | c[3]) + "+" + std::to_string(c[4] ? c[4] : (c[5] << 8 | c[6])));
        }
        m_key.card->clearLog();
        return out;
    }
    Bytes file(uint16_t fid, size_t offset, size_t n) {
        const Bytes f = m_key.card->card.fileContents(fid);
        return Bytes(f.begin() + long(offset), f.begin() + long(offset + n));
    }
    Key m_key;
    unsigned m_slot = 0;
    std::unique_ptr<Client> m_client;
};

TEST_F(Cache, AReadReachesTheKeyOnceAndIsThenServedFromTheCache) {
    Bytes stored(256);
    for (size_t i = 0; i < stored.size(); i++) stored[i] = uint8_t(i ^ 0x5C);
    m_key.card->card.writeFile(0xA312, 0, stored);

    EXPECT_EQ(m_client->hexOf(readCmd(0, 0x80)), "E0 11 00 02 FF FF");  // nothing selected yet
    EXPECT_EQ(m_client->hexOf(selectCmd(0xA312)), "90 00");
    m_key.card->clearLog();
    EXPECT_EQ(m_client->send(readCmd(0, 0x80)), ok(file(0xA312, 0, 128)));
    EXPECT_EQ(keyReads(), (std::vector<std::string>{"0+128"}));
    EXPECT_EQ(m_client->send(readCmd(0, 0x80)), ok(file(0xA312, 0, 128)));
    EXPECT_TRUE(keyReads().empty());

    // A partial hit fetches only the bytes missing.
    EXPECT_EQ(m_client->send(readCmd(100, 50)), ok(file(0xA312, 100, 50)));
    EXPECT_EQ(keyReads(), (std::vector<std::string>{"128+22"}));

    // A SELECT the key refuses leaves the file selected; the cache still serves it.
    EXPECT_EQ(m_client->hexOf(selectCmd(0x1234)), "6A 82");
    EXPECT_EQ(m_client->send(readCmd(0, 0x80)), ok(file(0xA312, 0, 128)));
    EXPECT_TRUE(keyReads().empty());

    // 11 11 04 empties the cache.
    EXPECT_EQ(m_client->hexOf({0x11, 0x11, 0x04, 0x99}), "90 00");
    EXPECT_EQ(m_client->send(readCmd(0, 0x80)), ok(file(0xA312, 0, 128)));
    EXPECT_EQ(keyReads(), (std::vector<std::string>{"0+128"}));
}

TEST_F(Cache, UpdatesWriteThroughAndARefusedUpdateLeavesTheCache) {
    ASSERT_EQ(m_client->hexOf(selectCmd(0xA314)), "90 00");
    Bytes big(300);
    for (size_t i = 0; i < big.size(); i++) big[i] = uint8_t(i * 5);
    EXPECT_EQ(m_client->hexOf(updateCmd(16, big)), "90 00");
    EXPECT_EQ(file(0xA314, 16, 300), big);
    m_key.card->clearLog();
    EXPECT_EQ(m_client->send(readCmd(16, 300)), ok(big));
    EXPECT_TRUE(keyReads().empty());

    // The private-object file with the PIN verified, then without: the key refuses the update.
    logIn(*m_client, m_key);
    ASSERT_EQ(m_client->hexOf(selectCmd(0xA313)), "90 00");
    const Bytes before = file(0xA313, 0, 16);
    EXPECT_EQ(m_client->send(readCmd(0, 16)), ok(before));
    m_key.card->card.setPinVerified(false);
    EXPECT_EQ(m_client->hexOf(updateCmd(0, Bytes(16, 0xEE))), "E0 E0 69 82 FF FF");
    m_key.card->clearLog();
    EXPECT_EQ(m_client->send(readCmd(0, 16)), ok(before));
    EXPECT_TRUE(keyReads().empty());
}

TEST_F(Cache, CachedPrivateObjectsAreDroppedWhenTheLoginFlagsGoToZero) {
    logIn(*m_client, m_key);
    ASSERT_EQ(m_client->hexOf({0x11, 0x11, 0x01, 0x00, 0x02, 0x00, 0x00}), "90 00");
    ASSERT_EQ(m_client->hexOf(selectCmd(0xA314)), "90 00");
    ASSERT_EQ(m_client->send(readCmd(0, 16)).size(), 18u);
    ASSERT_EQ(m_client->hexOf(selectCmd(0xA313)), "90 00");
    ASSERT_EQ(m_client->send(readCmd(0, 16)).size(), 18u);
    m_key.card->clearLog();

    // Logout: the key stays verified, but the monitor forgets the cached private objects (not the
    // others) and answers for the private file itself.
    ASSERT_EQ(m_client->hexOf({0x11, 0x11, 0x01, 0x00, 0x00, 0x00, 0x00}), "90 00");
    EXPECT_EQ(m_client->hexOf(readCmd(0, 16)), "69 82");
    EXPECT_TRUE(keyReads().empty());
    ASSERT_EQ(m_client->hexOf(selectCmd(0xA314)), "90 00");
    EXPECT_EQ(m_client->send(readCmd(0, 16)).size(), 18u);
    EXPECT_TRUE(keyReads().empty());
}

TEST_F(Cache, OtherSelectFormsLeaveTheSelectionUnknownAndReadsGoToTheKey) {
    ASSERT_EQ(m_client->hexOf(selectCmd(0xA312)), "90 00");
    ASSERT_EQ(m_client->send(readCmd(0, 8)).size(), 10u);
    EXPECT_EQ(m_client->hexOf({0x00, 0xA4, 0x04, 0x00, 0x02, 0xA3, 0x12}), "6A 86");
    // Logged out, a file the monitor cannot name may be the private one: it answers itself.
    EXPECT_EQ(m_client->hexOf(readCmd(0, 8)), "69 82");
    logIn(*m_client, m_key);
    m_key.card->clearLog();
    EXPECT_EQ(m_client->send(readCmd(0, 8)), ok(file(0xA312, 0, 8)));
    EXPECT_EQ(m_client->send(readCmd(0, 8)), ok(file(0xA312, 0, 8)));
    EXPECT_EQ(keyReads(), (std::vector<std::string>{"0+8", "0+8"}));
    // The simple form names the file again.
    ASSERT_EQ(m_client->hexOf(selectCmd(0xA312)), "90 00");
    EXPECT_EQ(m_client->send(readCmd(0, 8)), ok(file(0xA312, 0, 8)));
    EXPECT_TRUE(keyReads().empty());
}

TEST_F(Cache, CommandsShorterThanTheirFieldsAndOversizeReads) {
    ASSERT_EQ(m_client->hexOf(selectCmd(0xA315)), "90 00");
    struct Case {
        const char* name;
        Bytes command;
        const char* reply;
    };
    const Case cases[] = {
        {"SELECT without its second file byte", {0x00, 0xA4, 0x00, 0x00, 0x02, 0xA3}, "E0 11 00 01 FF FF"},
        {"SELECT header only", {0x00, 0xA4, 0x00}, "E0 11 00 01 FF FF"},
        {"READ without Le", {0x00, 0xB0, 0x00, 0x00}, "E0 11 00 01 FF FF"},
        {"extended READ cut short", {0x00, 0xB0, 0x00, 0x00, 0x00, 0x01}, "E0 11 00 01 FF FF"},
        {"extended UPDATE cut short", {0x00, 0xD6, 0x00, 0x00, 0x00, 0x01}, "E0 11 00 01 FF FF"},
        {"UPDATE longer than its bytes", {0x00, 0xD6, 0x00, 0x00, 0x04, 0x01, 0x02}, "E0 11 00 01 FF FF"},
        {"READ of length 0", {0x00, 0xB0, 0x00, 0x00, 0x00, 0x00, 0x00}, "E0 11 FF FF FF FF"},
        {"cached READ past the reply buffer", readCmd(0, 2047), "E0 11 FF FF FF FF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(m_client->hexOf(c.command), c.reply);
    }
    EXPECT_TRUE(m_key.card->commands(0xD6).empty());
    EXPECT_EQ(m_client->send(readCmd(0, 2046)), ok(file(0xA315, 0, 2046)));  // the largest that fits
}

TEST_F(Slots, MonitorErrorRepliesThroughTheSocket) {
    struct Case {
        const char* name;
        TransportClass transport;
        bool refuseSession;
        Bytes command;
        std::function<Bytes(const Bytes&, Bytes)> alter;
        keysim::FaultKind fault;  // armed when not HidBusy, count times
        int count;
        const char* reply;
        Bytes innerReply;  // the key's answer inside the envelope, when set
        uint8_t keyType;
    };
    auto outer = [](Bytes reply) {
        return [reply](const Bytes& apdu, Bytes real) { return apdu.size() > 1 && apdu[1] == 0xFE ? reply : real; };
    };
    const Bytes pinInfo = {0x10, 0xF6, 0x00, 0x11, 0x04};
    Bytes verify = {0x00, 0x82, 0x00, 0x00, 0x10};
    verify.resize(5 + 16, 0xA5);
    const Case cases[] = {
        {"key answered", TransportClass::Hid, false, pinInfo, nullptr, keysim::FaultKind::HidBusy, 0, "00 06 06 00 90 00", {}, 1},
        {"inner refusal", TransportClass::Hid, false, {0x10, 0xF6, 0x05, 0x11, 0x04}, nullptr, keysim::FaultKind::HidBusy, 0,
         "6A 88", {}, 1},
        {"plain one-byte reply", TransportClass::Hid, true, pinInfo,
         [](const Bytes& apdu, Bytes real) { return apdu.size() > 1 && apdu[1] == 0xF6 && apdu[0] == 0x10 ? Bytes{0x90} : real; },
         keysim::FaultKind::HidBusy, 0, "FF FF FF FF FF FF", {}, 1},
        {"short envelope reply", TransportClass::Hid, false, pinInfo, outer(ok(Bytes(12, 7))), keysim::FaultKind::HidBusy, 0,
         "00 00 90 00 FF FF", {}, 1},
        {"refused envelope", TransportClass::Hid, false, pinInfo, outer({0x69, 0x88}), keysim::FaultKind::HidBusy, 0,
         "00 00 69 88 FF FF", {}, 1},
        {"transport failure", TransportClass::Ccid, false, pinInfo, nullptr, keysim::FaultKind::SilentReads, 4,
         "FF FF FF FF FF FF", {}, 1},
        {"transport failure of a cached read", TransportClass::Ccid, false, readCmd(0, 8), nullptr,
         keysim::FaultKind::SilentReads, 8, "FF FF FF F9 FF FF", {}, 1},  // the piece and its step-down
        {"inner wrong-PIN status", TransportClass::Hid, false, verify, nullptr, keysim::FaultKind::HidBusy, 0, "63 C2",
         {0x63, 0xC2}, 1},
        {"inner wrong-PIN status, triple-DES session", TransportClass::BulkOnly, false, verify, nullptr,
         keysim::FaultKind::HidBusy, 0, "63 C2", {0x63, 0xC2}, 0},
        {"inner reply of data and status", TransportClass::Hid, false, verify, nullptr, keysim::FaultKind::HidBusy, 0,
         "01 02 03 69 83", {0x01, 0x02, 0x03, 0x69, 0x83}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        keysim::CardConfig config;
        if (!c.innerReply.empty()) {
            config.sessionKeyType = c.keyType;
            config.stateDir = m_root->path() + "/card-" + std::to_string(&c - cases);
            ulvex::test::makeDirs(config.stateDir, 0700);
        }
        Key key = plug(c.transport, config);
        if (!c.innerReply.empty()) key.card->setInnerReply(c.command, c.innerReply);
        if (c.refuseSession)
            key.card->setAlter([](const Bytes& apdu, Bytes real) {  // a 512-bit key 0x1B: no session
                return apdu.size() > 2 && apdu[1] == 0xB4 && apdu[2] == 0x01 ? ok(Bytes(64, 0xC5)) : real;
            });
        const unsigned slot = open(key);
        Client client(slot);
        ASSERT_TRUE(client.connected());
        ASSERT_EQ(client.hexOf(selectCmd(0xA312)), "90 00");
        key.card->setAlter(c.alter);
        if (c.fault != keysim::FaultKind::HidBusy) m_client->armFault(key.info.id, c.fault, c.count);
        EXPECT_EQ(client.hexOf(c.command), c.reply);
        key.card->setAlter(nullptr);
        EXPECT_EQ(key.card->commands(0xF6).back().enveloped, !c.refuseSession);
        unsigned freed = 0;
        QBX::CStringT serial;
        m_slots->RemoveDev(key.name, &freed, serial);
        unplug(key);
    }
}

TEST_F(Slots, OneClientAtATimeAndTheNextIsServedWhenItCloses) {
    Key key = plug();
    const unsigned slot = open(key);
    auto first = std::make_unique<Client>(slot);
    logIn(*first, key);
    ASSERT_EQ(first->hexOf({0x11, 0x11, 0x01, 0x00, 0x00, 0x00, 0x07}), "90 00");
    Client second(slot);
    const Bytes query = {0x11, 0x11, 0x00};
    ASSERT_EQ(::send(second.fd(), query.data(), query.size(), MSG_NOSIGNAL), 3);
    pollfd p{second.fd(), POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 300), 0);  // waits while the first client holds the key
    first.reset();
    Bytes reply(64);
    const ssize_t n = ::read(second.fd(), reply.data(), reply.size());
    reply.resize(n > 0 ? size_t(n) : 0);
    ASSERT_EQ(reply.size(), 30u);
    EXPECT_EQ(hex(Bytes(reply.begin(), reply.begin() + 4)), "00 00 00 07");
}

TEST_F(Slots, RemovingASlotEndsItsThreadWhileAClientStaysSilent) {
    Key key = plug();
    const unsigned slot = open(key);
    Client silent(slot);
    ASSERT_TRUE(silent.connected());
    ASSERT_EQ(silent.loginFlags(), "00 00 00 00");  // the thread now waits on this client
    Client queued(slot);  // waits in the backlog
    unsigned freed = 0;
    QBX::CStringT serial;
    EXPECT_EQ(m_slots->RemoveDev(key.name, &freed, serial), 0u);
    EXPECT_EQ(freed, slot);
    EXPECT_TRUE(silent.send({0x11, 0x11, 0x00}).empty());  // the connection was closed
}

// The monitor as the gate to a key that stays PIN-verified after the owner's logout.
TEST_F(Cache, AfterLogoutNoConnectionReachesThePrivateFileOrKey) {
    logIn(*m_client, m_key);
    ASSERT_EQ(m_client->hexOf(selectCmd(0xA313)), "90 00");
    ASSERT_EQ(m_client->send(readCmd(0, 16)).size(), 18u);
    ASSERT_EQ(m_client->hexOf({0x11, 0x11, 0x01, 0x00, 0x00, 0x00, 0x00}), "90 00");  // the owner logs out
    m_client.reset();
    ASSERT_TRUE(m_key.card->card.pinVerified());  // the key itself still is
    const Bytes before = file(0xA313, 0, 228);
    m_key.card->clearLog();

    Client other(m_slot);
    Bytes sign = {0xE0, 0x22, 0x41, 0xB6, 0x24, 0x01, 0x22, 0x00};
    sign.resize(8 + 32, 0x11);
    Bytes bankSign = {0xE0, 0x22, 0x41, 0xE6, 0x00, 0x00, 0x07, 0x01, 0x22, 0x00, 0, 0, 0, 0};
    struct Case {
        const char* what;
        Bytes command;
    } cases[] = {
        {"select the private file", selectCmd(0xA313)},  // passes: the key answers
        {"read it", readCmd(0, 16)},
        {"wipe it", updateCmd(0, Bytes(228, 0xAA))},
        {"sign with a private key", sign},
        {"decrypt", {0xE0, 0x2A, 0x80, 0x86, 0x01, 0x00}},
        {"the bank signature", bankSign},
        {"generate a key pair", {0xE0, 0x46, 0x00, 0x01, 0x02, 0x00, 0x10}},
        {"delete a key pair", {0xE0, 0x44, 0x00, 0x01, 0x00}},
        {"store login flags", {0x11, 0x11, 0x01, 0x00, 0x02, 0x00, 0x00}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(other.hexOf(c.command), &c == cases ? "90 00" : "69 82");
    }
    EXPECT_EQ(other.loginFlags(), "00 00 00 00");
    // Only the SELECT reached the key; its private file is as it was.
    for (const auto& e : m_key.card->commands()) EXPECT_EQ(e.command[1], 0xA4) << hex(e.command);
    EXPECT_EQ(file(0xA313, 0, 228), before);

    // A new verification opens the gate again.
    logIn(other, m_key);
    EXPECT_EQ(other.send(readCmd(0, 16)), ok(file(0xA313, 0, 16)));
}

TEST_F(Cache, EveryConnectionStartsWithNoFileSelected) {
    ASSERT_EQ(m_client->hexOf(selectCmd(0xA312)), "90 00");
    ASSERT_EQ(m_client->send(readCmd(0, 8)).size(), 10u);
    m_client.reset();
    EXPECT_EQ(Client(m_slot).hexOf(readCmd(0, 8)), "E0 11 00 02 FF FF");
}

TEST_F(Slots, AWaitingClientIsAnsweredBusyAndAnIdleOneIsClosed) {
    ::setenv("ULVEX_MONITOR_DEV_BUSY_MS", "200", 1);
    ::setenv("ULVEX_MONITOR_DEV_IDLE_MS", "600", 1);
    Key key = plug();
    const unsigned slot = open(key);
    ::unsetenv("ULVEX_MONITOR_DEV_BUSY_MS");
    ::unsetenv("ULVEX_MONITOR_DEV_IDLE_MS");
    Client holder(slot), waiting(slot);
    ASSERT_EQ(holder.loginFlags(), "00 00 00 00");
    EXPECT_EQ(waiting.hexOf({0x11, 0x11, 0x00}), "E0 11 00 71 FF FF");  // busy, never "no device"
    EXPECT_TRUE(waiting.send({0x11, 0x11, 0x00}).empty());
    // The holder stays silent past the idle time: it is closed and the next client served.
    EXPECT_TRUE(holder.send({}).empty());
    EXPECT_EQ(Client(slot).loginFlags(), "00 00 00 00");
}

TEST_F(Slots, AnotherUserIsRefusedOnTheKeysSocket) {
    Key key = plug();
    const unsigned slot = open(key);
    ulvex::test::openRootForNobody(m_root->path());
    const std::string path = CThreadDevSocket::SocketPath(slot);
    const Bytes update = updateCmd(0, Bytes(228, 0xAA));
    EXPECT_EQ(ulvex::test::runAsNobody([&] {
        Client c(path);
        if (!c.connected()) return 11;  // the folders refused, not the monitor
        return c.hexOf(update) == "E0 11 00 70 FF FF" ? 0 : 12;
    }), 0);
    EXPECT_TRUE(key.card->commands(0xD6).empty());
    EXPECT_EQ(Client(slot).loginFlags(), "00 00 00 00");
}

}  // namespace
