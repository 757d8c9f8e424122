// Device configuration commands and the key's block cipher.
#include <gtest/gtest.h>

#include "HostCrypto.h"

using namespace keysim;
using namespace keysim::test;

// One card runs the steps in the listed order, since later replies depend on earlier writes: FD 00
// 00 answers 00 00 until the two F0 FE commands store 02 and 01, then 02 01.
TEST(CardDevice, ConfigurationCommandScript) {
    struct Step {
        const char* apdu;
        const char* reply;  // data then status word
    };
    const Step steps[] = {
        {"F0 F8 00 00 0A 00 00 00 00 00 08 00 00 00 00", "00 00 00 08 00 00 00 00 01 9000"},
        {"F0 F8 00 00 0A 00 00 01 02 03 04 05 06 07 08", "6A88"},
        {"F0 F8 00 00 0A 01 00 FF FF FF FF FF FF FF FF", "6A80"},
        {"F0 F8 00 00 08 FF FF FF FF FF FF FF FF", "6700"},
        {"F0 F8 00 02 03 01 02 03", "6A88"},  // device parameter 203
        {"F0 F2 00 05 02 00 00", "9000"},
        {"F0 F2 00 05 02 00 40", "9000"},
        {"F0 F2 00 05 08 41 00 00 00 00 00 00 00", "9000"},
        {"F0 F2 00 05 03 00 00 00", "6700"},
        {"F0 F2 00 06 02 00 00", "6A86"},
        {"F0 FD 00 00 02", "00 00 9000"},
        {"F0 FE 00 01 01 02", "9000"},
        {"F0 FE 00 02 01 01", "9000"},
        {"F0 FD 00 00 02", "02 01 9000"},
        {"F0 FE 00 01 01 03", "6A80"},
        {"F0 FE 00 02 01 02", "6A80"},
        {"F0 FE 00 03 01 00", "6A86"},
        {"F0 FD 01 01 02", "00 07 9000"},
        {"F0 FD 01 02 02", "00 00 9000"},
        {"F0 FD 02 00 02", "6A86"},
        {"FC E1 00 00 00", "01 10 00 00 00 00 00 00 00 00 00 00 00 00 00 00 9000"},
        {"E4 B4 01 F3 00", "6A88"},
        {"E4 B4 01 00 00", "6A88"},
    };
    Card card(CardConfig{});
    // The whole reply is compared, so data returned along with a refusal fails the step too.
    for (const Step& s : steps) EXPECT_EQ(card.transmit(fromHex(s.apdu)), fromHex(s.reply)) << s.apdu;

    // The first step's query with each mask bit set. There the eight mask bytes came back followed
    // by one value byte; here 38 data bytes are due, so index 37 is the last one before the status
    // word.
    const Bytes all = card.transmit(fromHex("F0 F8 00 00 0A 00 00 FF FF FF FF FF FF FF FF"));
    ASSERT_EQ(all.size(), 38u + 2);
    EXPECT_EQ(all[37], 0x01);
    EXPECT_EQ(card.fileContents(0xA310)[8], 16);  // key-pair slots
}

// Each command carries the key in front of the data, so no key is loaded beforehand. P2 picks the
// cipher and with it the key length: 16 bytes for 03, 32 for 02.
TEST(CardDevice, BlockCipherMatchesPublishedVectors) {
    Card card(CardConfig{});
    struct Vector {
        const char* p2;
        const char* key;
        const char* plain;
        const char* cipher;
    };
    const Vector vectors[] = {
        // SM4 (GB/T 32907 example 1) and AES-256 (FIPS-197 appendix C.3).
        {"03", "0123456789ABCDEFFEDCBA9876543210", "0123456789ABCDEFFEDCBA9876543210", "681EDF34D206965E86B3E94F536E4246"},
        {"02", "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F", "00112233445566778899AABBCCDDEEFF",
         "8EA2B7CA516745BFEAFC49904B496089"},
    };
    for (const Vector& v : vectors) {
        const Bytes key = fromHex(v.key), plain = fromHex(v.plain), ct = fromHex(v.cipher);
        const std::string p2 = v.p2;
        // Two equal plaintext blocks must give two equal ciphertext blocks: the card does not
        // chain them.
        EXPECT_EQ(card.transmit(apdu("00 8A 00 " + p2, cat(key, cat(plain, plain)))), cat(cat(ct, ct), fromHex("9000")));
        EXPECT_EQ(card.transmit(apdu("00 8A 01 " + p2, cat(key, ct))), cat(plain, fromHex("9000")));
        EXPECT_EQ(card.transmit(apdu("00 8A 81 " + p2, cat(key, ct))), cat(plain, fromHex("9000")));  // CBC: the host chains
        EXPECT_EQ(swOf(card.transmit(apdu("00 8A 00 " + p2, cat(key, first(plain, 15))))), 0x6700);
        EXPECT_EQ(swOf(card.transmit(apdu("00 8A 00 " + p2, key))), 0x6700);
    }
    // 32 bytes make a valid SM4 body, a 16-byte key and one block, so these refusals come from P2
    // and P1 and not from the length.
    EXPECT_EQ(swOf(card.transmit(apdu("00 8A 00 04", Bytes(32, 0)))), 0x6A86);
    EXPECT_EQ(swOf(card.transmit(apdu("00 8A 02 03", Bytes(32, 0)))), 0x6A86);
}
