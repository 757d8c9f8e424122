// The session as a host runs it: the test plays the host with OpenSSL's EVP interface.
#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include "Card.h"
#include "CardTestUtil.h"
#include "HostCrypto.h"
#include "TestRoot.h"

using namespace keysim;
using keysim::test::dataOf;
using keysim::test::fromHex;
using keysim::test::swOf;
using namespace keysim::test;

namespace {

Bytes sessionStart(const Bytes& block) {
    Bytes cmd = fromHex("E0 FD 00 00 82 1B 00");
    cmd.insert(cmd.end(), block.begin(), block.end());
    return cmd;
}

// The host's side of one session.
struct Host {
    explicit Host(Card& c) : card(c) {}
    Card& card;
    uint8_t kid = 0, type = 0;
    Bytes sessionKey;

    Bytes publicPart(uint8_t p1) {
        const Bytes r = card.transmit({0xE0, 0xB4, p1, 0x1B, 0x02, 0x20, 0x00});
        EXPECT_EQ(swOf(r), 0x9000);
        return dataOf(r);
    }

    uint16_t start() {
        const Bytes local = randomBytes(16);
        const Bytes reply = card.transmit(sessionStart(rsaWrap(publicPart(1), publicPart(2), local)));
        if (swOf(reply) != 0x9000) return swOf(reply);
        const Bytes data = dataOf(reply);
        EXPECT_EQ(data.size(), 18u);
        kid = data[0];
        type = data[1];
        sessionKey = ecb(type ? "AES-128-ECB" : "DES-EDE-ECB", local, Bytes(data.begin() + 2, data.end()), false, false);
        EXPECT_EQ(sessionKey.size(), 16u);
        return 0x9000;
    }

    const char* cipher() const { return type ? "AES-128-ECB" : "DES-ECB"; }
    Bytes cipherKey() const { return type ? sessionKey : Bytes(sessionKey.begin(), sessionKey.begin() + 8); }

    Bytes envelope(const Bytes& ciphertext, uint8_t p1, uint8_t p2) const {
        Bytes cmd = {0xE0, 0xFE, p1, p2, 0x00, uint8_t(ciphertext.size() >> 8), uint8_t(ciphertext.size())};
        cmd.insert(cmd.end(), ciphertext.begin(), ciphertext.end());
        return cmd;
    }

    // One command inside the envelope; returns the inner reply (data and status word).
    Bytes send(const std::string& apdu) {
        const Bytes outer = card.transmit(envelope(ecb(cipher(), cipherKey(), fromHex(apdu), true, true), 0, kid));
        EXPECT_EQ(swOf(outer), 0x9000) << apdu;
        const Bytes ct = dataOf(outer);
        EXPECT_EQ(ct.size() % 8, 0u);
        return ecb(cipher(), cipherKey(), ct, false, true);
    }
};

}  // namespace

TEST(CardSession, BothKeyTypesCarryCommandsInTheEnvelope) {
    for (uint8_t type : {1, 0}) {
        CardConfig config;
        config.sessionKeyType = type;
        Card card(config);
        Host host(card);
        EXPECT_EQ(host.publicPart(1).size(), 128u);
        EXPECT_EQ(host.publicPart(2), fromHex("01 00 01"));
        ASSERT_EQ(swOf(card.transmit(fromHex("00 A4 00 00 02 A3 10"))), 0x9000);  // plain before the session
        ASSERT_EQ(host.start(), 0x9000);
        EXPECT_EQ(host.kid, 1);
        EXPECT_EQ(host.type, type);
        // The selection made in plain still holds; the custom identifier comes back enveloped.
        EXPECT_EQ(host.send("00 B0 00 04 04"), fromHex("4B 37 4D 32 90 00")) << int(type);
        EXPECT_EQ(host.send("00 A4 00 00 02 A3 99"), fromHex("6A 82"));  // inner errors travel inside
        EXPECT_EQ(host.send("E0 FD 00 00 00"), fromHex("69 85"));        // no session start inside one
        const std::vector<LogEntry> log = card.log();
        ASSERT_GE(log.size(), 3u);
        EXPECT_EQ(log[log.size() - 3].command, fromHex("00 B0 00 04 04"));
        EXPECT_TRUE(log[log.size() - 3].enveloped);
        EXPECT_EQ(log[log.size() - 2].sw, 0x6A82);
    }
}

TEST(CardSession, PlainCommandsOnlyOutsideTheSession) {
    Card card(CardConfig{});
    Host host(card);
    ASSERT_EQ(host.start(), 0x9000);
    EXPECT_EQ(swOf(card.transmit(fromHex("00 A4 00 00 02 A3 10"))), 0x6987);
    EXPECT_EQ(swOf(card.transmit(fromHex("F0 F6 00 00 00"))), 0x6987);
    EXPECT_EQ(swOf(card.transmit(fromHex("E0 B4 03 1B 02 20 00"))), 0x6987);
    EXPECT_EQ(host.publicPart(1).size(), 128u);  // key 0x1B stays readable in plain
    card.endSession();                          // the host released the interface
    EXPECT_EQ(swOf(card.transmit(fromHex("00 A4 00 00 02 A3 10"))), 0x9000);
    EXPECT_EQ(swOf(card.transmit(host.envelope(Bytes(16, 0), 0, host.kid))), 0x6985);
    ASSERT_EQ(host.start(), 0x9000);
    EXPECT_EQ(host.kid, 2);
    card.reset();  // power loss ends it too
    EXPECT_EQ(swOf(card.transmit(fromHex("00 A4 00 00 02 A3 10"))), 0x9000);
}

TEST(CardSession, RefusesBadEnvelopes) {
    Card card(CardConfig{});
    Host host(card);
    ASSERT_EQ(host.start(), 0x9000);
    const Bytes good = ecb(host.cipher(), host.cipherKey(), fromHex("F0 F6 00 00 00"), true, true);
    Bytes badPadding = ecb(host.cipher(), host.cipherKey(), Bytes(16, 0x11), true, false);
    struct Case {
        const char* name;
        Bytes command;
        uint16_t sw;
    };
    const Case cases[] = {
        {"wrong key id", host.envelope(good, 0, uint8_t(host.kid + 1)), 0x6988},
        {"P1 not 0", host.envelope(good, 1, host.kid), 0x6A86},
        {"not whole blocks", host.envelope(Bytes(good.begin(), good.end() - 1), 0, host.kid), 0x6988},
        {"bad padding", host.envelope(badPadding, 0, host.kid), 0x6988},
    };
    for (const Case& c : cases) EXPECT_EQ(swOf(card.transmit(c.command)), c.sw) << c.name;
    EXPECT_EQ(swOf(card.transmit(host.envelope(good, 0, host.kid))), 0x9000);  // the session survived them
    // A new session retires the old key id.
    const uint8_t oldKid = host.kid;
    ASSERT_EQ(host.start(), 0x9000);
    EXPECT_EQ(swOf(card.transmit(host.envelope(good, 0, oldKid))), 0x6988);
}

TEST(CardSession, RefusesBadSessionStarts) {
    Card card(CardConfig{});
    Host host(card);
    const Bytes n = host.publicPart(1), e = host.publicPart(2);
    Bytes wrongRef = sessionStart(rsaWrap(n, e, randomBytes(16)));
    wrongRef[5] = 0x1C;
    Bytes shortLc = sessionStart(rsaWrap(n, e, randomBytes(16)));
    shortLc[4] = 0x81;
    shortLc.pop_back();
    struct Case {
        const char* name;
        Bytes command;
        uint16_t sw;
    };
    const Case cases[] = {
        {"15-byte local key", sessionStart(rsaWrap(n, e, randomBytes(15))), 0x6A80},
        {"17-byte local key", sessionStart(rsaWrap(n, e, randomBytes(17))), 0x6A80},
        {"not an RSA block of this key", sessionStart(randomBytes(128)), 0x6A80},
        {"other key reference", wrongRef, 0x6A88},
        {"Lc 81", shortLc, 0x6700},
        {"P1 P2", fromHex("E0 FD 01 00 02 1B 00"), 0x6A86},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(host.start(), 0x9000);
        EXPECT_EQ(swOf(card.transmit(c.command)), c.sw) << c.name;
        // A refused start has ended the session that was on.
        EXPECT_EQ(swOf(card.transmit(fromHex("F0 F6 00 00 00"))), 0x9000) << c.name;
    }
    EXPECT_EQ(swOf(card.transmit(fromHex("E0 B4 01 1B 02 20 01"))), 0x6A80);
    EXPECT_EQ(swOf(card.transmit(fromHex("E0 B4 03 1B 02 20 00"))), 0x6A86);
    EXPECT_EQ(swOf(card.transmit(fromHex("E0 B4 01 05 02 20 00"))), 0x6A88);
}

TEST(CardSession, KeepsKey1BInTheStateFolder) {
    ulvex::test::TestRoot root;
    CardConfig config;
    config.stateDir = root.at("/state/a");
    Bytes first;
    {
        Card card(config);
        first = Host(card).publicPart(1);
    }
    Card again(config);
    Host host(again);
    EXPECT_EQ(host.publicPart(1), first);
    EXPECT_EQ(host.start(), 0x9000);  // and its private half still unwraps
    config.stateDir = root.at("/state/b");
    Card other(config);
    EXPECT_NE(Host(other).publicPart(1), first);
}
