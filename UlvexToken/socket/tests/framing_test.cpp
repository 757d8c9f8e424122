// File transfers in pieces and the length forms at the 255/256 boundary, checked on the card.
#include <gtest/gtest.h>

#include <openssl/rand.h>

#include "SlotAutoConnectAndLock.h"
#include "TokenFixture.h"
#include "UlvexStatus.h"

using namespace tokentest;

namespace {
// A scripted card behind a socket of slot 1 with a connection already open to it. Tests call the
// token layer through conn and then look at the commands and files of the card.
struct OnCard : ::testing::Test {
    // The order of the members matters: the peer has to be listening before scope connects in its
    // initialiser, and it is destroyed last.
    CardPeer key{1};
    CUlvexSocketIns conn;
    std::unique_ptr<CSlotAutoConnectAndLock> scope{new CSlotAutoConnectAndLock(&conn, 1)};
    Bytes Random(size_t n) {
        Bytes b(n);
        RAND_bytes(b.data(), static_cast<int>(n));
        return b;
    }
    // The headers (CLA INS P1 P2 and length field) of the card's commands with this INS.
    std::vector<std::string> Headers(uint8_t ins) {
        std::vector<std::string> out;
        for (const auto& e : key.card().log()) {
            if (e.command.size() < 5 || e.command[1] != ins) continue;
            // A zero fifth byte with more bytes behind it starts the extended form, whose length
            // takes two further bytes: 7 in all. A five-byte command ending in 00 is the short
            // form and stays 5.
            size_t h = e.command[4] == 0 && e.command.size() > 5 ? 7 : 5;
            out.push_back(toHex(Bytes(e.command.begin(), e.command.begin() + h)));
        }
        return out;
    }
};
}  // namespace

TEST_F(OnCard, ReadsInPiecesOf2046WithTheLeFormOfEachPiece) {
    Bytes data = Random(5000);
    key.card().writeFile(0xA314, 0, data);
    Bytes out(5000);
    ASSERT_EQ(conn.Ulvex_ReadBin(0xA314, 0, 5000, out.data()), 0);
    EXPECT_EQ(out, data);
    // 5000 is 2046 + 2046 + 908. The offsets in P1 P2 are 0, 0x7FE and 0xFFC, and the last length
    // is 0x38C.
    EXPECT_EQ(Headers(0xB0), (std::vector<std::string>{"00B0000000" "07FE", "00B007FE0007FE", "00B00FFC00038C"}));

    struct Case {
        unsigned int length;
        std::string header;
    } cases[] = {{200, "00B00000C8"}, {255, "00B00000FF"}, {256, "00B0000000" "0100"}};
    for (const Case& c : cases) {
        key.card().clearLog();
        Bytes piece(c.length);
        // File 0 means the file selected last, here still 0xA314 from the first read. 255 is the
        // largest length in one byte, and 256 needs the extended form.
        ASSERT_EQ(conn.Ulvex_ReadBin(0, 0, c.length, piece.data()), 0);
        EXPECT_EQ(Headers(0xB0), std::vector<std::string>{c.header});
        EXPECT_EQ(piece, Bytes(data.begin(), data.begin() + c.length));
    }
}

TEST_F(OnCard, WritesInPiecesOf2041WithTheLcFormOfEachPiece) {
    Bytes data = Random(5000);
    ASSERT_EQ(conn.Ulvex_UpdateBin(0xA314, 0, 5000, data.data()), 0);
    Bytes file = key.card().fileContents(0xA314);
    // The card's file may be longer than what was written, so only the first 5000 bytes are
    // compared.
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 5000), data);
    // 5000 is 2041 + 2041 + 918, which puts the pieces at 0, 0x7F9 and 0xFF2 with a last length of
    // 0x396.
    EXPECT_EQ(Headers(0xD6), (std::vector<std::string>{"00D6000000" "07F9", "00D607F90007F9", "00D60FF2000396"}));

    struct Case {
        unsigned int length;
        std::string header;
    } cases[] = {{255, "00D60000FF"}, {256, "00D6000000" "0100"}};
    for (const Case& c : cases) {
        key.card().clearLog();
        ASSERT_EQ(conn.Ulvex_UpdateBin(0, 0, c.length, data.data()), 0);
        EXPECT_EQ(Headers(0xD6), std::vector<std::string>{c.header});
        // Two hex digits make a byte, so the command is its header plus the data and nothing after
        // it: 5 + 255 = 260 and 7 + 256 = 263.
        EXPECT_EQ(key.card().log().back().command.size(), c.header.size() / 2 + c.length);
    }
}

TEST_F(OnCard, SelectsTheStandInFileIdentifiers) {
    // Identifiers 0 and 0xDDFF never go to the card as they are: they are replaced by A312 and
    // DF20. The result is the card's status word, not 0.
    EXPECT_EQ(conn.SelectICFile(0, 0), 0x9000);
    EXPECT_EQ(conn.SelectICFile(0, 0xDDFF), 0x9000);
    auto log = key.card().log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(toHex(log[0].command), "00A4000002A312");
    EXPECT_EQ(toHex(log[1].command), "00A4000002DF20");
}

TEST_F(OnCard, RandomBytesComeEightPerChallenge) {
    unsigned char out[20];
    ASSERT_EQ(conn.Ulvex_GetRandBytes(out, 20), 0);
    auto log = key.card().log();
    // Twenty bytes need three challenges of eight. Four bytes of the last are left over and must
    // not be written past the caller's buffer.
    ASSERT_EQ(log.size(), 3u);
    for (const auto& e : log) EXPECT_EQ(toHex(e.command), "0084000008");
}

TEST_F(OnCard, LoadsTheConfiguration) {
    _S_DEV_CONFIG config;
    // The filling shows which fields the load writes: whatever it leaves alone still reads 0xEE at
    // the end.
    std::memset(&config, 0xEE, sizeof config);
    ASSERT_EQ(conn.Ulvex_LoadConfig(&config, 1), 0);
    // The second serial field is all '0', so the serial comes from the third field.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(config.serial), 16), "HVR0000000000001");
    EXPECT_EQ(std::memcmp(config.serialCopy, config.serial, 16), 0);
    EXPECT_EQ(std::string(config.customId, 4), "K7M2");
    EXPECT_EQ(config.userPinInfo[2], 6);
    EXPECT_EQ(config.soPinInfo[2], 6);
    EXPECT_EQ(config.pinFlags & 0x80000, 0u);
    EXPECT_EQ(config.reserved[0], 0xEE);  // the caller's bytes
}

TEST_F(OnCard, QuickLoginParameterSetsAndClearsBit8) {
    _S_DEV_CONFIG config;
    ASSERT_EQ(conn.Ulvex_LoadConfig(&config, 1), 0);
    // The value 5 shows that something other than 1 also switches the bit on.
    unsigned char on = 5, off = 0;
    ASSERT_EQ(conn.Ulvex_DeviceParam(&config, 8, &on), 0);
    EXPECT_EQ(config.quickWord & 0x100, 0x100u);
    // The word is stored at byte 168 with the low byte first, so 0x100 appears as 00 01 and bit 8
    // is the lowest bit of byte 169.
    EXPECT_EQ(key.card().fileContents(0xA311)[168 + 1], 0x01);
    ASSERT_EQ(conn.Ulvex_DeviceParam(&config, 8, &off), 0);
    EXPECT_EQ(config.quickWord & 0x100, 0u);
    EXPECT_EQ(key.card().fileContents(0xA311)[168 + 1], 0x00);
}

TEST_F(OnCard, LoginStateFollowsTheMonitorsFlags) {
    _S_DEV_CONFIG config{};
    uint32_t state = 0;
    ASSERT_EQ(conn.Ulvex_DeviceParam(&config, 100001, &state), 0);
    EXPECT_EQ(state, 2u);
    // Changes the flags without any PIN being sent, so the new state can only come from them.
    conn.SetPinFlags(ULVEX_LOGIN_USER);
    ASSERT_EQ(conn.Ulvex_DeviceParam(&config, 100001, &state), 0);
    EXPECT_EQ(state, 3u);
}

TEST_F(OnCard, UnknownParameterOrNullBufferIsRefused) {
    _S_DEV_CONFIG config{};
    uint32_t v = 0;
    // The plus sign turns each lambda into a plain function pointer. Without it the two would have
    // different types and could not share one list.
    for (auto call : {+[](CUlvexSocketIns& c, _S_DEV_CONFIG* k, void* b) { return c.Ulvex_DeviceParam(k, 6, b); },
                      +[](CUlvexSocketIns& c, _S_DEV_CONFIG* k, void*) { return c.Ulvex_DeviceParam(k, 5, nullptr); }}) {
        try {
            call(conn, &config, &v);
            // Not a fatal failure, so the second case still runs when the first one fails to
            // throw.
            ADD_FAILURE();
        } catch (const QBX::CQbxException& e) {
            EXPECT_EQ(e.GetCode(), Ulvex::ULVEX_E_BADARG);
        }
    }
}

// Replies copied into the caller's buffers are held to its size.
TEST(ScriptedKey, RepliesAreBoundedByTheCallersBuffers) {
    KeyPeer peer(SlotPath(5), [](const Bytes& c) {
        if (c[0] == 0xF0 && c[1] == 0xF6) return Bytes(fromHex(std::string(400, 'C') + "9000"));  // 200 bytes
        if (c[0] == 0x10 && c[1] == 0xF6) return fromHex("000606009000");
        if (c[1] == 0xA4) return fromHex("9000");
        // Answers a read with as many bytes as the command's one-byte length asks for, two hex
        // digits for each.
        if (c[1] == 0xB0) return Bytes(fromHex(std::string(2 * c[4], 'A') + "9000"));
        return Bytes(fromHex(std::string(128, '5') + "9000"));  // 64-byte key information
    });
    CUlvexSocketIns conn;
    CSlotAutoConnectAndLock scope(&conn, 5);
    _S_DEV_CONFIG config{};
    ASSERT_EQ(conn.Ulvex_LoadConfig(&config, 5), 0);
    for (unsigned char b : config.unused150) EXPECT_EQ(b, 0);  // nothing past byte 131 of the device information

    unsigned char list[100];
    try {
        // The full answer needs 548 bytes, so 100 have to be refused and not filled part way.
        conn.Ulvex_DeviceParam(&config, 14, list, sizeof list);
        ADD_FAILURE();
    } catch (const QBX::CQbxException& e) {
        EXPECT_EQ(e.GetCode(), Ulvex::ULVEX_E_NOROOM);
    }
    // Eight records of 68 bytes follow a 4-byte total. The total counts the records only: 544, not
    // 548.
    unsigned char big[8 * 68 + 4];
    ASSERT_EQ(conn.Ulvex_DeviceParam(&config, 14, big, sizeof big), 0);
    uint32_t total;
    std::memcpy(&total, big, 4);
    EXPECT_EQ(total, 8u * 68);
}
