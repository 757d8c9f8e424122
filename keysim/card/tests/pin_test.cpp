// The PIN commands as a host forms them: every proof checked, counted and refused when wrong.
#include <gtest/gtest.h>

#include "PinHost.h"
#include "TestRoot.h"

using namespace keysim;
using namespace keysim::test;

namespace {

const std::string kPin = "12345678";  // KEYSIM_USER_PIN's default

CardConfig factoryKey() {
    CardConfig c;
    c.firstPinSet = false;
    return c;
}

}  // namespace

TEST(CardPinVerify, RightWrongAndBlocked) {
    Card card(CardConfig{});
    PinHost host{card};
    EXPECT_EQ(host.verify(kPin), 0x9000);
    EXPECT_TRUE(card.pinVerified());

    EXPECT_EQ(host.verify("1234567"), 0x63C5);
    EXPECT_FALSE(card.pinVerified());  // a wrong proof ends the verified state
    EXPECT_EQ(host.triesLeft(), 5);
    EXPECT_EQ(host.verify(kPin), 0x9000);
    EXPECT_EQ(host.triesLeft(), 6);

    for (uint16_t expect : {0x63C5, 0x63C4, 0x63C3, 0x63C2, 0x63C1, 0x6983}) EXPECT_EQ(host.verify("0000"), expect);
    EXPECT_EQ(host.verifyCommand(host.h16(kPin)), 0x6983);  // blocked: refused before the button
    EXPECT_FALSE(card.waitingForButton());
}

TEST(CardPinVerify, ChallengeButtonAndFormRefusals) {
    Card card(CardConfig{});
    PinHost host{card};
    const Bytes cryptogram = des3(host.h16(kPin), Bytes(16, 0));
    EXPECT_EQ(host.sw(apdu("00 82 00 00", cryptogram)), 0x6985);  // no challenge
    host.challenge(8);
    EXPECT_EQ(host.sw(apdu("00 82 00 00", cryptogram)), 0x6985);  // a challenge of the wrong length
    EXPECT_EQ(host.sw(apdu("00 82 00 02", cryptogram)), 0x6A88);
    EXPECT_EQ(host.sw(apdu("00 82 00 00", first(cryptogram, 15))), 0x6700);

    // A flipped bit is a wrong PIN; a used challenge cannot be used again.
    const Bytes chal = host.challenge(16);
    const Bytes good = des3(host.h16(kPin), chal);
    EXPECT_EQ(host.pressed(host.sw(apdu("00 82 00 00", flipBit(good, 7)))), 0x63C5);
    EXPECT_EQ(host.sw(apdu("00 82 00 00", good)), 0x6985);

    // Refused on the key: nothing counted, nothing verified.
    EXPECT_EQ(host.verifyCommand(host.h16(kPin)), 0x9001);
    EXPECT_EQ(host.sw(fromHex("00 84 00 00 08")), 0x6985);  // the key waits for its button only
    card.refuse();
    EXPECT_EQ(host.poll(), 0x900C);
    EXPECT_EQ(host.sw(fromHex("FD 09 1B 00 00")), 0x9000);
    EXPECT_EQ(host.triesLeft(), 5);
    EXPECT_FALSE(card.pinVerified());
}

TEST(CardPinSet, FactoryKeyHashesWithoutSerialUntilItsFirstPinIsSet) {
    Card card(factoryKey());
    PinHost host{card};
    EXPECT_EQ(host.verify(kPin, true), 0x63C5);
    EXPECT_EQ(host.verify(kPin, false), 0x9000);

    EXPECT_EQ(host.pressed(host.setPinCommand(kPin, "246810")), 0x9000);
    EXPECT_EQ(card.fileContents(0xA311)[102] & 0x08, 0);  // bit 19 cleared
    EXPECT_EQ(host.verify("246810", false), 0x63C5);
    EXPECT_EQ(host.verify("246810", true), 0x9000);
    EXPECT_EQ(host.triesLeft(), 6);
}

TEST(CardPinSet, Refusals) {
    Card card(CardConfig{});
    PinHost host{card};
    EXPECT_EQ(host.pressed(host.setPinCommand("999999", "246810")), 0x63C5);  // wrong old PIN, on the press

    // A block that ends with an earlier challenge, and a block damaged in transit.
    const Bytes m1 = host.transportPart(1), m2 = host.transportPart(2);
    const Bytes stale = rsaWrap(m1, m2, cat(text(kPin + std::string(1, '\0') + "246810"), host.challenge(8)));
    host.challenge(8);
    EXPECT_EQ(host.sw(apdu("84 24 00 00", stale)), 0x6A80);
    host.challenge(8);
    EXPECT_EQ(host.sw(apdu("84 24 00 00", flipBit(stale, 60))), 0x6A80);
    EXPECT_EQ(host.sw(apdu("84 24 00 00", stale)), 0x6985);  // no challenge left
    EXPECT_EQ(host.verify(kPin), 0x9000);
}

TEST(CardPinChange, NewPinReplacesTheOldOnlyWhenBothBlocksAreRight) {
    Card card(CardConfig{});
    PinHost host{card};
    const Bytes wrongOld = host.changeBlock("11111111", "246810");
    EXPECT_EQ(host.pressed(host.sw(apdu("84 D4 11 00", wrongOld))), 0x63C5);

    Bytes badC2 = host.changeBlock(kPin, "246810");
    EXPECT_EQ(host.pressed(host.sw(apdu("84 D4 11 00", flipBit(badC2, 70)))), 0x6A80);
    EXPECT_EQ(host.verify(kPin), 0x9000);

    EXPECT_EQ(host.pressed(host.sw(apdu("84 D4 11 00", host.changeBlock(kPin, "246810")))), 0x9000);
    EXPECT_EQ(host.verify(kPin), 0x63C5);
    EXPECT_EQ(host.verify("246810"), 0x9000);
}

TEST(CardSecurityOfficer, ProofAndKeyChangeWithItsMac) {
    Card card(CardConfig{});
    PinHost host{card};
    const Bytes admin = PinHost::adminKey();
    EXPECT_EQ(host.proveKey1(flipBit(admin)), 0x63C5);
    EXPECT_EQ(host.triesLeft(1), 5);
    EXPECT_EQ(host.proveKey1(admin), 0x9000);
    EXPECT_EQ(host.triesLeft(1), 6);

    const Bytes newKey = randomBytes(16);
    EXPECT_EQ(host.sw(apdu("84 D4 01 01", flipBit(host.soChangeBlock(admin, newKey), 25))), 0x63C5);  // MAC
    EXPECT_EQ(host.sw(apdu("84 D4 01 01", host.soChangeBlock(flipBit(admin, 3), newKey))), 0x63C4);  // wrong old key
    EXPECT_EQ(host.sw(apdu("84 D4 01 01", host.soChangeBlock(admin, newKey))), 0x9000);
    EXPECT_EQ(host.proveKey1(admin), 0x63C5);
    EXPECT_EQ(host.proveKey1(newKey), 0x9000);
}

TEST(CardUnblock, SecurityOfficerSetsANewUserPin) {
    Card card(CardConfig{});
    PinHost host{card};
    for (int i = 0; i < 6; ++i) host.verify("0");
    ASSERT_EQ(host.triesLeft(), 0);

    EXPECT_EQ(host.sw(apdu("80 5E 00 00", host.unblockBlock(flipBit(PinHost::adminKey()), "13579"))), 0x63C5);
    EXPECT_EQ(host.sw(apdu("80 5E 00 00", host.unblockBlock(PinHost::adminKey(), "13579"))), 0x9000);
    EXPECT_EQ(host.triesLeft(), 6);
    EXPECT_EQ(host.triesLeft(1), 6);
    EXPECT_EQ(host.verify("13579"), 0x9000);
}

TEST(CardInitialise, NeedsTheAdministratorProofAndAWellFormedBlock) {
    Card card(CardConfig{});
    PinHost host{card};
    EXPECT_EQ(card.fileContents(0xA310)[11], 0x18);  // flag bits 11 and 12: the administrator key is key 1
    EXPECT_EQ(PinHost::crc16(text("123456789")), 0xBB3D);   // the test's own CRC is the published one

    EXPECT_EQ(host.sw(apdu("E0 F0 00 00", host.initBlock("87654321"))), 0x6982);
    ASSERT_EQ(host.proveKey1(PinHost::adminKey()), 0x9000);
    EXPECT_EQ(host.sw(apdu("E0 F0 00 00", flipBit(host.initBlock("87654321"), 100))), 0x6A80);

    // A block whose CRC does not match its hash.
    const Bytes m1 = host.transportPart(1), m2 = host.transportPart(2);
    const Bytes h = first(md("SHA1", cat(text("87654321"), host.serial10)), 16);
    const uint16_t crc = PinHost::crc16(h) ^ 1;
    const Bytes badCrc = rsaWrap(m1, m2, cat(cat(h, {uint8_t(crc >> 8), uint8_t(crc)}), host.challenge(8)));
    EXPECT_EQ(host.sw(apdu("E0 F0 00 00", badCrc)), 0x6A80);

    EXPECT_EQ(host.pressed(host.sw(apdu("E0 F0 00 00", host.initBlock("87654321")))), 0x9000);
    EXPECT_EQ(host.verify(kPin), 0x63C5);
    EXPECT_EQ(host.verify("87654321"), 0x9000);
}

TEST(CardPinOnKey, VerifyChangeAndFirstPinTypedOnTheKey) {
    CardConfig c;
    c.pinOnKey = true;
    Card card(c);
    PinHost host{card};
    EXPECT_EQ(card.fileContents(0xA310)[10] & 0x02, 0x02);
    EXPECT_EQ(card.fileContents(0xA311)[168], 0x04);  // PIN mode 2

    // Verification: the poll gives the outcome of the typed PIN.
    EXPECT_EQ(host.sw(fromHex("EB 1E 01 E8 00")), 0x9001);
    card.press();  // the button does not stand in for a PIN
    EXPECT_EQ(host.poll(), 0x9001);
    EXPECT_EQ(card.typePin("000"), 0x63C5);
    EXPECT_EQ(host.poll(), 0x63C5);
    EXPECT_EQ(host.sw(fromHex("EB 1E 01 E8 00")), 0x9001);
    EXPECT_EQ(card.typePin(kPin), 0x9000);
    EXPECT_TRUE(card.pinVerified());

    // Change: old PIN, new PIN, then 84 24 00 00 00 and the button.
    EXPECT_EQ(host.sw(fromHex("84 24 00 00 00")), 0x6985);  // nothing typed for a change
    EXPECT_EQ(host.sw(fromHex("EB 1E 01 E8 00")), 0x9001);
    EXPECT_EQ(card.typePin(kPin), 0x9000);
    EXPECT_EQ(host.sw(fromHex("EB 1E 02 E8 00")), 0x9001);
    EXPECT_EQ(card.typePin("555555"), 0x9000);
    EXPECT_EQ(host.pressed(host.sw(fromHex("84 24 00 00 00"))), 0x9000);
    EXPECT_EQ(host.verify("555555"), 0x9000);

    // First PIN after the administrator proof: taken as typed, set on the press.
    EXPECT_EQ(host.sw(fromHex("E0 F0 00 00 00")), 0x6982);
    ASSERT_EQ(host.proveKey1(PinHost::adminKey()), 0x9000);
    EXPECT_EQ(host.sw(fromHex("EB 1E 01 E8 00")), 0x9001);
    EXPECT_EQ(card.typePin("777777"), 0x9000);
    EXPECT_EQ(host.sw(fromHex("EB 1E 02 E8 00")), 0x6985);  // a first PIN is not a change
    EXPECT_EQ(host.sw(fromHex("EB 1E 01 E8 00")), 0x9001);
    EXPECT_EQ(card.typePin("777777"), 0x9000);
    EXPECT_EQ(host.pressed(host.sw(fromHex("E0 F0 00 00 00"))), 0x9000);
    EXPECT_EQ(host.verify("777777"), 0x9000);

    Card plain(CardConfig{});
    EXPECT_EQ(swOf(plain.transmit(fromHex("EB 1E 01 E8 00"))), 0x6985);
    EXPECT_EQ(plain.typePin(kPin), 0x6985);
}

TEST(CardUnlockKey, WriteThenUnlockResetsTheUserPin) {
    Card card(CardConfig{});
    PinHost host{card};
    const Bytes zeroIv(8, 0);
    auto tdesCbc = [&](const Bytes& k, const Bytes& in, bool pad) { return cipher("DES-EDE-CBC", k, in, true, pad, zeroIv); };
    // The MAC: the command's first bytes and 80 under 3DES-CBC; the last full block's first 4 bytes.
    auto withMac = [&](const Bytes& k, Bytes cmd) {
        const Bytes out = tdesCbc(k, cat(cmd, {0x80}), false);
        return cat(cmd, Bytes(out.end() - 8, out.end() - 4));
    };
    const Bytes data = text("unlock secret");
    const Bytes digest = md("MD5", data);
    EXPECT_EQ(dataOf(host.send(fromHex("10 F6 01 11 08")))[6], 1);  // the default unlock key

    auto writeCommand = [&](const Bytes& k) {
        const Bytes chal = host.challenge(8);
        Bytes d = digest;
        for (size_t i = 0; i < 8; ++i) d[i] ^= chal[i];
        const uint16_t crc = PinHost::crc16(digest);
        return withMac(k, cat(fromHex("84 D4 11 01 00 00 1C"), tdesCbc(k, cat(d, {uint8_t(crc >> 8), uint8_t(crc)}), true)));
    };
    EXPECT_EQ(host.sw(writeCommand(digest)), 0x6982);  // not the key's current unlock key
    EXPECT_EQ(host.sw(writeCommand(PinHost::setting("TOKEN_UNLOCK_KEY"))), 0x9000);
    EXPECT_EQ(dataOf(host.send(fromHex("10 F6 01 11 08")))[6], 0);

    for (int i = 0; i < 6; ++i) host.verify("0");
    const Bytes chal = host.challenge(8);
    Bytes block(8, 0x30);
    const uint16_t crc = PinHost::crc16(block);
    for (size_t i = 0; i < 8; ++i) block[i] ^= chal[i];
    block = cat(block, {uint8_t(crc >> 8), uint8_t(crc)});
    EXPECT_EQ(host.sw(withMac(digest, cat(fromHex("84 D4 10 00 00 00 14"), tdesCbc(digest, block, true)))), 0x9000);
    EXPECT_EQ(host.triesLeft(), 6);
    EXPECT_EQ(host.verify("00000000"), 0x9000);
}

TEST(CardPinSecrets, AChangedPinStaysWithAKeptKey) {
    ulvex::test::TestRoot root;
    CardConfig c;
    c.stateDir = root.path() + "/key";
    {
        Card card(c);
        PinHost host{card};
        ASSERT_EQ(host.pressed(host.sw(apdu("84 D4 11 00", host.changeBlock(kPin, "864209")))), 0x9000);
    }
    Card again(c);
    PinHost host{again};
    EXPECT_EQ(host.verify("864209"), 0x9000);
}

TEST(CardPinSecrets, AFreshKeyTakesItsSecretsFromTheSettings) {
    ::setenv("ULVEX_KEYSIM_USER_PIN", "4711", 1);
    ::setenv("ULVEX_TOKEN_ADMIN_KEY", "00112233445566778899AABBCCDDEEFF", 1);
    Card card(CardConfig{});
    ::unsetenv("ULVEX_KEYSIM_USER_PIN");
    ::unsetenv("ULVEX_TOKEN_ADMIN_KEY");
    PinHost host{card};
    EXPECT_EQ(host.verify(kPin), 0x63C5);
    EXPECT_EQ(host.verify("4711"), 0x9000);
    EXPECT_EQ(host.proveKey1(PinHost::adminKey()), 0x63C5);
    EXPECT_EQ(host.proveKey1(fromHex("00112233445566778899AABBCCDDEEFF")), 0x9000);

    // Power loss ends both security states.
    card.reset();
    EXPECT_FALSE(card.pinVerified());
    EXPECT_EQ(host.sw(apdu("E0 F0 00 00", host.initBlock("87654321"))), 0x6982);
}
