// A test's host for the PIN commands: it forms each proof from the shared settings with OpenSSL.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "HostCrypto.h"
#include "platform/Settings.h"

namespace keysim {
namespace test {

struct PinHost {
    Card& card;
    Bytes serial10 = text("HVR0000000");

    Bytes send(const Bytes& a) { return card.transmit(a); }
    uint16_t sw(const Bytes& a) { return swOf(card.transmit(a)); }
    uint16_t poll() { return sw(fromHex("FD 00 00 00 00")); }
    // Presses the key's button after a 9001 and answers the poll's outcome.
    uint16_t pressed(uint16_t first) {
        if (first != 0x9001) return first;
        card.press();
        const uint16_t outcome = poll();
        EXPECT_EQ(sw(fromHex("FD 09 1B 00 00")), 0x9000);
        return outcome;
    }
    Bytes challenge(uint8_t n) {
        const Bytes r = send({0x00, 0x84, 0x00, 0x00, n});
        EXPECT_EQ(swOf(r), 0x9000);
        return dataOf(r);
    }
    uint8_t triesLeft(uint8_t who = 0) { return dataOf(send({0x10, 0xF6, who, 0x11, 0x04}))[2]; }
    Bytes h16(const std::string& pin, bool withSerial = true) {
        return first(md("SHA1", withSerial ? cat(text(pin), serial10) : text(pin)), 16);
    }
    static Bytes setting(const char* key) { return ulvex::settings::getBytes(key); }
    static Bytes adminKey() { return setting("TOKEN_ADMIN_KEY"); }

    // 00 82 00 00: the user PIN's cryptogram, confirmed on the key.
    uint16_t verifyCommand(const Bytes& hash) {
        return sw(apdu("00 82 00 00", des3(hash, challenge(16))));
    }
    uint16_t verify(const std::string& pin, bool withSerial = true) { return pressed(verifyCommand(h16(pin, withSerial))); }
    // 00 82 00 01: the security-officer key's proof.
    uint16_t proveKey1(const Bytes& key) { return sw(apdu("00 82 00 01", des3(key, challenge(16)))); }

    Bytes transportPart(uint8_t p1) { return dataOf(send({0xE0, 0xB4, p1, 0x1B, 0x02, 0x20, 0x00})); }
    Bytes toTransportKey(const Bytes& block) { return rsaWrap(transportPart(1), transportPart(2), block); }

    // 84 24 00 00: old PIN || 00 || new PIN || challenge, under key 0x1B.
    uint16_t setPinCommand(const std::string& oldPin, const std::string& newPin) {
        const Bytes m1 = transportPart(1), m2 = transportPart(2);
        Bytes block = cat(cat(text(oldPin), {0x00}), text(newPin));
        block = cat(block, challenge(8));
        return sw(apdu("84 24 00 00", rsaWrap(m1, m2, block)));
    }

    // 84 D4 11 00: C1 = 3DES(h1; challenge || k || k[0..7]), C2 = 3DES(k; h2 || SHA-1(h2)).
    Bytes changeBlock(const std::string& oldPin, const std::string& newPin, bool oldWithSerial = true) {
        const Bytes k = randomBytes(16);
        const Bytes c1 = des3(h16(oldPin, oldWithSerial), cat(cat(challenge(16), k), first(k, 8)));
        const Bytes h2 = md("SHA1", cat(text(newPin), serial10));
        return cat(c1, des3(k, cat(h2, md("SHA1", h2))));
    }

    // 80 5E: the first 4 bytes of 3DES(key 1; challenge), the new PIN filled with FF and masked.
    Bytes unblockBlock(const Bytes& soKey, const std::string& newPin) {
        const Bytes chal = challenge(8);
        Bytes pin = text(newPin);
        pin.resize(16, 0xFF);
        const Bytes mask = setting("TOKEN_UNBLOCK_MASK");
        for (size_t i = 0; i < 16; ++i) pin[i] ^= uint8_t(chal[i % 8] ^ mask[i]);
        return cat(first(des3(soKey, chal), 4), pin);
    }

    // ISO/IEC 9797-1 MAC algorithm 3 over a padded message: CBC with single DES under K1,
    // then the last block decrypted under K2 and encrypted under K1.
    static Bytes mac3(const Bytes& key, const Bytes& m) {
        const Bytes k1 = first(key, 8), k2(key.begin() + 8, key.end());
        const Bytes cbc = cipher("DES-CBC", k1, m, true, false, Bytes(8, 0));
        const Bytes last(cbc.end() - 8, cbc.end());
        return first(ecb("DES-ECB", k1, ecb("DES-ECB", k2, last, false, false), true, false), 4);
    }

    // 84 D4 01 01: E = 3DES(old; 10 || new || 80 00..), MAC over (header ^ challenge) || 1C || E || 80 00 00.
    Bytes soChangeBlock(const Bytes& oldKey, const Bytes& newKey) {
        const Bytes chal = challenge(4);
        Bytes b = cat(cat({0x10}, newKey), {0x80, 0, 0, 0, 0, 0, 0});
        const Bytes e = des3(oldKey, b);
        Bytes m = {uint8_t(0x84 ^ chal[0]), uint8_t(0xD4 ^ chal[1]), uint8_t(0x01 ^ chal[2]), uint8_t(0x01 ^ chal[3]), 0x1C};
        m = cat(cat(m, e), {0x80, 0x00, 0x00});
        return cat(e, mac3(oldKey, m));
    }

    static uint16_t crc16(const Bytes& in) {
        uint16_t crc = 0;
        for (uint8_t b : in) {
            crc ^= b;
            for (int i = 0; i < 8; ++i) crc = (crc & 1) ? uint16_t((crc >> 1) ^ 0xA001) : uint16_t(crc >> 1);
        }
        return crc;
    }

    // E0 F0: h[0..15] || CRC-16/ARC big-endian || challenge under key 0x1B, h = SHA-1(data || serial).
    Bytes initBlock(const std::string& data) {
        const Bytes m1 = transportPart(1), m2 = transportPart(2);
        const Bytes h = first(md("SHA1", cat(text(data), serial10)), 16);
        const uint16_t crc = crc16(h);
        return rsaWrap(m1, m2, cat(cat(h, {uint8_t(crc >> 8), uint8_t(crc)}), challenge(8)));
    }
};

}  // namespace test
}  // namespace keysim
