#include <gtest/gtest.h>

#include "Apdu.h"
#include "Card.h"
#include "CardTestUtil.h"
#include "TestRoot.h"

using namespace keysim;
using keysim::test::dataOf;
using keysim::test::fromHex;
using keysim::test::swOf;

namespace {

uint16_t send(Card& card, const std::string& apdu) { return swOf(card.transmit(fromHex(apdu))); }

}  // namespace

// One script of commands and the status word each must get, in order, on a fresh key.
TEST(CardFiles, CommandScript) {
    struct Step {
        const char* apdu;
        uint16_t sw;
    };
    const Step steps[] = {
        {"00 B0 00 00 04", 0x6986},                  // nothing selected yet
        {"00 A4 00 00 02 DF 20", 0x9000},            // the directory
        {"00 B0 00 00 04", 0x6986},                  // a directory has no contents
        {"00 A4 00 00 02 A3 17", 0x6A82},            // no such file
        {"00 A4 00 00 02 3F 00", 0x6A82},
        {"00 A4 00 00 02 A3 10", 0x9000},
        {"00 B0 00 00 20", 0x9000},                  // the whole 32-byte format file
        {"00 B0 00 00 21", 0x6B00},                  // one byte past the end
        {"00 B0 00 20 01", 0x6B00},
        {"00 B0 00 1F 01", 0x9000},
        {"00 A4 00 00 02 A3 17", 0x6A82},            // a failed select keeps the file selected
        {"00 B0 00 00 04", 0x9000},
        {"00 A4 04 00 02 A3 10", 0x6A86},            // selection by name: not offered
        {"00 A4 00 00 03 A3 10 00", 0x6700},
        {"00 A4 00 00 02 A3", 0x6700},               // Lc does not match
        {"00 B0 80 00 04", 0x6A86},                  // short file identifier addressing
        {"00 D6 00 00", 0x6700},                     // UPDATE BINARY without data
        {"00 A4 00 00 02 A3 11", 0x9000},
        {"00 B0 00 00 00 00 B8", 0x9000},            // extended Le (184 bytes)
        {"00 B0 00 F0 00 00 10", 0x9000},            // extended Le, up to the end
        {"00 B0 00 F0 00 00 11", 0x6B00},
        {"00 D6 00 04 03 41 42 43", 0x9000},
        {"00 D6 00 FF 02 41 42", 0x6B00},
        {"00 A4 00 00 02 A3 13", 0x9000},            // private objects: select only
        {"00 B0 00 00 10", 0x6982},
        {"00 D6 00 00 01 00", 0x6982},
        {"00 A4 00 00 02 A3 16", 0x9000},
        {"00 B0 0F F0 00 00 10", 0x9000},            // the last 16 bytes of a 4096-byte file
        {"00 B0 10 00 01", 0x6B00},
        {"00 B0 00 00 00 10 01", 0x6700},            // more than the key's 2048-byte buffer
        {"00 AA 00 00 00", 0x6D00},                  // unknown instruction
        {"E0 99 00 00 00", 0x6D00},
        {"A0 A4 00 00 02 A3 10", 0x6E00},            // unknown class
        {"00 A4 00", 0x6700},                        // not an APDU
        {"F0 F6 00 01 00", 0x6A86},
        {"FD 09 1B 00 00", 0x9000},                  // reset when idle: harmless
        {"FD 00 00 00 00", 0x6985},                  // a poll with nothing to confirm
        {"00 84 00 00 00", 0x6700},                  // GET CHALLENGE: 1 to 16 bytes, short form
        {"00 84 00 00 11", 0x6700},
        {"00 84 00 00 00 00 08", 0x6700},
        {"00 84 00 01 08", 0x6A86},
        {"00 84 00 00 02 00 00", 0x6700},            // no data
    };
    Card card(CardConfig{});
    for (const Step& s : steps) EXPECT_EQ(send(card, s.apdu), s.sw) << s.apdu;
}

TEST(CardFiles, WriteThenReadBackWithShortAndExtendedLengths) {
    Card card(CardConfig{});
    ASSERT_EQ(send(card, "00 A4 00 00 02 A3 14"), 0x9000);
    Bytes write = fromHex("00 D6 01 00 00 01 2C");  // 300 bytes at offset 256, extended Lc
    for (int i = 0; i < 300; ++i) write.push_back(uint8_t(i * 7));
    ASSERT_EQ(swOf(card.transmit(write)), 0x9000);
    const Bytes back = card.transmit(fromHex("00 B0 01 00 00 01 2C"));
    ASSERT_EQ(swOf(back), 0x9000);
    EXPECT_EQ(dataOf(back), Bytes(write.begin() + 7, write.end()));
    const Bytes piece = card.transmit(fromHex("00 B0 01 FF 02"));  // short Le across the written bytes
    EXPECT_EQ(dataOf(piece), (Bytes{uint8_t(255 * 7), uint8_t(256 * 7)}));
}

TEST(CardFiles, PrivateFileOpensOnceThePinIsVerified) {
    Card card(CardConfig{});
    ASSERT_EQ(send(card, "00 A4 00 00 02 A3 13"), 0x9000);
    card.setPinVerified(true);
    EXPECT_EQ(send(card, "00 D6 00 00 02 AB CD"), 0x9000);
    EXPECT_EQ(card.transmit(fromHex("00 B0 00 00 02")), fromHex("AB CD 90 00"));
    card.reset();  // power gone: the PIN must be verified again, and nothing is selected
    EXPECT_FALSE(card.pinVerified());
    EXPECT_EQ(send(card, "00 B0 00 00 02"), 0x6986);
    ASSERT_EQ(send(card, "00 A4 00 00 02 A3 13"), 0x9000);
    EXPECT_EQ(send(card, "00 B0 00 00 02"), 0x6982);
}

TEST(CardFiles, FormatFileCarriesTheCustomIdentifier) {
    CardConfig config;
    config.customId = "Q9Z1";
    Card card(config);
    ASSERT_EQ(send(card, "00 A4 00 00 02 DF 20"), 0x9000);
    ASSERT_EQ(send(card, "00 A4 00 00 02 A3 10"), 0x9000);
    EXPECT_EQ(card.transmit(fromHex("00 B0 00 04 04")), fromHex("51 39 5A 31 90 00"));
}

TEST(CardFiles, FilesPersistInTheStateFolder) {
    ulvex::test::TestRoot root;
    CardConfig config;
    config.stateDir = root.at("/state/key1");
    {
        Card card(config);
        ASSERT_EQ(send(card, "00 A4 00 00 02 A3 11"), 0x9000);
        ASSERT_EQ(send(card, "00 D6 00 04 05 4C 61 62 65 6C"), 0x9000);
    }
    config.customId = "ZZZZ";  // a kept key keeps its own format file
    Card again(config);
    ASSERT_EQ(send(again, "00 A4 00 00 02 A3 11"), 0x9000);
    EXPECT_EQ(again.transmit(fromHex("00 B0 00 04 05")), fromHex("4C 61 62 65 6C 90 00"));
    ASSERT_EQ(send(again, "00 A4 00 00 02 A3 10"), 0x9000);
    EXPECT_EQ(again.transmit(fromHex("00 B0 00 04 04")), fromHex("4B 37 4D 32 90 00"));

    Card memoryOnly(CardConfig{});  // no folder: a fresh key
    ASSERT_EQ(send(memoryOnly, "00 A4 00 00 02 A3 11"), 0x9000);
    EXPECT_EQ(memoryOnly.transmit(fromHex("00 B0 00 04 02")), fromHex("00 00 90 00"));
}

TEST(CardLog, RecordsEveryCommandWithItsStatus) {
    Card card(CardConfig{});
    send(card, "00 A4 00 00 02 A3 10");
    send(card, "00 A4 00 00 02 A3 99");
    const std::vector<LogEntry> log = card.log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].command, fromHex("00 A4 00 00 02 A3 10"));
    EXPECT_EQ(log[0].sw, 0x9000);
    EXPECT_EQ(log[1].sw, 0x6A82);
    EXPECT_FALSE(log[1].enveloped);
    card.clearLog();
    EXPECT_TRUE(card.log().empty());
}

TEST(CardChallenge, GivesFreshRandomBytesOfTheAskedLength) {
    Card card(CardConfig{});
    for (const char* apdu : {"00 84 00 00 04", "00 84 00 00 08", "00 84 00 00 0F", "00 84 00 00 10"}) {
        const Bytes a = card.transmit(fromHex(apdu)), b = card.transmit(fromHex(apdu));
        ASSERT_EQ(swOf(a), 0x9000) << apdu;
        EXPECT_EQ(dataOf(a).size(), fromHex(apdu)[4]) << apdu;
        EXPECT_NE(dataOf(a), dataOf(b)) << apdu;
    }
}

TEST(CardDeviceInfo, BufferSizeAndSerialAtTheirOffsets) {
    CardConfig config;
    config.serial = "HVR1234567890ABC";
    config.bufferUnits = 2;
    Card card(config);
    const Bytes reply = card.transmit(fromHex("F0 F6 00 00 00"));
    ASSERT_EQ(swOf(reply), 0x9000);
    const Bytes info = dataOf(reply);
    ASSERT_EQ(info.size(), 128u);
    EXPECT_EQ(info[76] & 0x7F, 2);
    const Bytes serial(config.serial.begin(), config.serial.end());
    EXPECT_EQ(Bytes(info.begin() + 52, info.begin() + 68), serial);
    EXPECT_EQ(Bytes(info.begin() + 20, info.begin() + 36), serial);
    EXPECT_EQ(Bytes(info.begin() + 36, info.begin() + 52), Bytes(16, '0'));  // so a host may take 52..67
    // With a 256-byte buffer the key refuses a longer read but takes one of 256 bytes.
    ASSERT_EQ(send(card, "00 A4 00 00 02 A3 14"), 0x9000);
    EXPECT_EQ(send(card, "00 B0 00 00 00 01 01"), 0x6700);
    EXPECT_EQ(swOf(card.transmit(fromHex("00 B0 00 00 00 01 00"))), 0x9000);
}

// The button: each outcome seen by the poll, and what the key takes meanwhile.
TEST(CardButton, PollAnswersEachOutcomeUntilReset) {
    struct Case {
        const char* name;
        void (Card::*act)();
        uint16_t pollAfter;
    };
    const Case cases[] = {
        {"press", &Card::press, 0x9000},
        {"refuse", &Card::refuse, 0x900C},
        {"expire", &Card::expire, 0x900F},
    };
    for (const Case& c : cases) {
        Card card(CardConfig{});
        card.askForButton();
        EXPECT_TRUE(card.waitingForButton()) << c.name;
        EXPECT_EQ(send(card, "FD 00 00 00 00"), 0x9001) << c.name;
        EXPECT_EQ(send(card, "00 A4 00 00 02 A3 10"), 0x6985) << c.name;  // nothing else while it waits
        (card.*c.act)();
        EXPECT_FALSE(card.waitingForButton()) << c.name;
        EXPECT_EQ(send(card, "FD 00 00 00 00"), c.pollAfter) << c.name;
        EXPECT_EQ(send(card, "FD 00 00 00 00"), c.pollAfter) << c.name;  // stays decided
        if (c.pollAfter != 0x9000) {
            EXPECT_EQ(send(card, "00 A4 00 00 02 A3 10"), 0x6985) << c.name;
        }
        EXPECT_EQ(send(card, "FD 09 1B 00 00"), 0x9000) << c.name;
        EXPECT_EQ(send(card, "FD 00 00 00 00"), 0x6985) << c.name;  // idle again
        EXPECT_EQ(send(card, "00 A4 00 00 02 A3 10"), 0x9000) << c.name;
    }
}

TEST(CardButton, PoliciesDecideAtOnceAndResetDropsAnOpenWait) {
    Card card(CardConfig{});
    card.setButtonPolicy(ButtonPolicy::AutoRefuse);
    card.askForButton();
    EXPECT_EQ(send(card, "FD 00 00 00 00"), 0x900C);
    EXPECT_EQ(send(card, "FD 09 1B 00 00"), 0x9000);
    card.setButtonPolicy(ButtonPolicy::AutoTimeout);
    card.askForButton();
    EXPECT_EQ(send(card, "FD 00 00 00 00"), 0x900F);
    EXPECT_EQ(send(card, "FD 09 1B 00 00"), 0x9000);
    card.setButtonPolicy(ButtonPolicy::Manual);
    card.askForButton();
    EXPECT_EQ(send(card, "FD 09 1B 00 00"), 0x9000);  // the host gave up: the wait is dropped
    card.press();                                     // a late press changes nothing
    EXPECT_EQ(send(card, "FD 00 00 00 00"), 0x6985);
    EXPECT_EQ(send(card, "FD 09 1C 00 00"), 0x6A86);
}

// The length fields of the four cases, short and extended, and the malformed forms around them.
TEST(CardApdu, ParsesEveryCase) {
    struct Case {
        const char* bytes;
        bool ok;
        size_t lc;
        bool hasLe;
        uint32_t le;
    };
    const Case cases[] = {
        {"00 A4 00 00", true, 0, false, 0},
        {"00 B0 00 00 00", true, 0, true, 256},
        {"00 B0 00 00 C8", true, 0, true, 200},
        {"00 D6 00 00 02 AA BB", true, 2, false, 0},
        {"00 D6 00 00 02 AA BB 10", true, 2, true, 16},
        {"00 D6 00 00 02 AA BB 10 11", false, 0, false, 0},
        {"00 D6 00 00 03 AA BB", false, 0, false, 0},
        {"00 B0 00 00 00 01 00", true, 0, true, 256},
        {"00 B0 00 00 00 00 00", true, 0, true, 65536},
        {"00 B0 00 00 00 01", false, 0, false, 0},
        {"00 D6 00 00 00 00 02 AA BB", true, 2, false, 0},
        {"00 D6 00 00 00 00 02 AA BB 01 00", true, 2, true, 256},
        {"00 D6 00 00 00 00 02 AA BB 01", false, 0, false, 0},
        {"00 D6 00 00 00 00 03 AA BB", false, 0, false, 0},
        {"00 D6 00 00 00 00 00 AA", false, 0, false, 0},
        {"00 A4 00", false, 0, false, 0},
    };
    for (const Case& c : cases) {
        Apdu a;
        ASSERT_EQ(Apdu::parse(fromHex(c.bytes), a), c.ok) << c.bytes;
        if (!c.ok) continue;
        EXPECT_EQ(a.data.size(), c.lc) << c.bytes;
        EXPECT_EQ(a.hasLe, c.hasLe) << c.bytes;
        EXPECT_EQ(a.le, c.le) << c.bytes;
    }
}

TEST(CardPins, InformationRecordAndItsChecks) {
    Card card(CardConfig{});
    EXPECT_EQ(card.transmit(fromHex("10 F6 00 11 04")), fromHex("00 06 06 00 90 00"));
    EXPECT_EQ(card.transmit(fromHex("10 F6 01 11 04")), fromHex("01 06 06 00 90 00"));
    EXPECT_EQ(card.transmit(fromHex("10 F6 01 11 08")), fromHex("01 06 06 00 00 00 01 00 90 00"));
    EXPECT_EQ(send(card, "10 F6 02 11 04"), 0x6A88);
    EXPECT_EQ(send(card, "10 F6 00 12 04"), 0x6A86);
    EXPECT_EQ(send(card, "10 F6 00 11 09"), 0x6700);
    EXPECT_EQ(send(card, "10 F6 00 11"), 0x6700);
}

TEST(CardPins, TriesComeFromTheSettingAndStayWithAKeptKey) {
    ulvex::test::TestRoot root;
    CardConfig config;
    config.stateDir = root.at("/state/pins");
    ::setenv("ULVEX_KEYSIM_PIN_TRIES", "3", 1);
    { Card card(config); }
    ::setenv("ULVEX_KEYSIM_PIN_TRIES", "9", 1);
    Card kept(config);
    EXPECT_EQ(kept.transmit(fromHex("10 F6 00 11 04")), fromHex("00 03 03 00 90 00"));
    Card fresh(CardConfig{});
    EXPECT_EQ(fresh.transmit(fromHex("10 F6 00 11 04")), fromHex("00 09 09 00 90 00"));
    ::setenv("ULVEX_KEYSIM_PIN_TRIES", "16", 1);
    EXPECT_THROW(Card(CardConfig{}), std::invalid_argument);
    ::unsetenv("ULVEX_KEYSIM_PIN_TRIES");
}

TEST(CardFiles, AWriteThatCannotBeKeptChangesNothing) {
    ulvex::test::TestRoot root;
    CardConfig config;
    config.stateDir = root.at("/state/ro");
    Card card(config);
    ASSERT_EQ(send(card, "00 A4 00 00 02 A3 11"), 0x9000);
    // A directory in the way of the temporary file makes the state folder refuse the write.
    ulvex::test::makeDirs(config.stateDir + "/EF_A311.tmp/x");
    EXPECT_EQ(send(card, "00 D6 00 04 02 41 42"), 0x6F00);
    EXPECT_EQ(card.transmit(fromHex("00 B0 00 04 02")), fromHex("00 00 90 00"));
}
