// Key-pair commands: the signature algorithm byte, import and export blobs, the 2048-bit
// self-test, the length forms of decryption and verification, and the recovered-block check.
#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include "QbxException.h"
#include "Thrown.h"
#include "SlotAutoConnectAndLock.h"
#include "TokenFixture.h"
#include "UlvexStatus.h"

using namespace tokentest;
using namespace Ulvex;

namespace {

using ulvex::test::thrownStatus;

Bytes Cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A scripted key: replies chosen by a function of the command, every command recorded.
struct Scripted {
    // peer's callback captures this and reads answer at each command, so a test can swap the
    // script between calls. For the same reason a Scripted must not be copied or moved. Until a
    // test sets its own script, each command gets a bare 9000.
    std::function<Bytes(const Bytes&)> answer = [](const Bytes&) { return fromHex("9000"); };
    KeyPeer peer{SlotPath(6), [this](const Bytes& c) { return answer(c); }};
    CUlvexSocketIns conn;
    // Declared last, so it is built once peer and conn exist and destroyed before either of them.
    CSlotAutoConnectAndLock scope{&conn, 6};
    std::vector<std::string> hex() {
        std::vector<std::string> out;
        for (const Bytes& c : peer.commands()) out.push_back(toHex(c));
        return out;
    }
};

}  // namespace

// Adding 0x20000000 takes the 0x20 bit out of the result: 0x20000 gives 0x20 alone and 0x00 with
// the flag, 0x40000 gives 0x22 and then 0x02. 0x400000 has no such bit and stays 0x06.
TEST(RsaSign, AlgorithmByteTable) {
    struct Case {
        unsigned int flags;
        unsigned char alg;
    } cases[] = {
        {0x20000, 0x20},          {0x10000, 0x21},          {0x40000, 0x22},          {0x80000, 0x23},
        {0x100000, 0x24},         {0x400000, 0x06},         {0x20000 | 0x20000000, 0x00},
        {0x40000 | 0x20000000, 0x02}, {0x400000 | 0x20000000, 0x06},
    };
    for (const Case& c : cases) EXPECT_EQ(UlvexSignAlgByte(c.flags), c.alg) << std::hex << c.flags;
}

TEST(RsaSign, OnlyTheK7M2ModelHandsOutThePlainSignature) {
    Scripted key;
    key.answer = [](const Bytes& c) {
        if (c[1] == 0x2A) return Cat(Bytes(128, 0x77), fromHex("9000"));
        return fromHex("9000");
    };
    _S_DEV_CONFIG config{};
    std::memcpy(config.customId, "K7M2", 4);
    Bytes digest(32, 0x11), sig(256);
    unsigned int length = 256;
    // Two commands are expected. The first carries 0x23 = 35 bytes: the key number 03, the byte
    // 0x22 that the table above gives for 0x40000, a 00 and the 32-byte digest. The second fetches
    // the signature, and length drops from the buffer's 256 to the 128 bytes received, without the
    // status word.
    ASSERT_EQ(key.conn.Ulvex_RsaSign(&config, 3, 0x40000, digest.data(), 32, sig.data(), &length), 0);
    EXPECT_EQ(length, 128u);
    auto sent = key.hex();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], "E02241B623" "032200" + toHex(digest));
    EXPECT_EQ(sent[1], "E02A9E9A00");

    std::memcpy(config.customId, "A1B2", 4);
    key.peer.clear();
    EXPECT_EQ(static_cast<uint32_t>(key.conn.Ulvex_RsaSign(&config, 3, 0x40000, digest.data(), 32, sig.data(), &length)),
              ULVEX_E_FAIL);
    // With another customId the call stops after its first command, so the signature is not
    // fetched. The clear() above makes this count start from zero.
    EXPECT_EQ(key.hex().size(), 1u);
}

TEST(KeyPairs, ImportBuildsTheItemsWithFilledValues) {
    // A private 1024-bit blob: nine slots of 128 bytes; component k has value k repeated.
    const unsigned int slot = 128;
    // The lengths 3 and 61 are not multiples of 4, so they exercise the left fill: 3 becomes 4
    // with one zero in front, 61 becomes 64 with three.
    const uint32_t lengths[8] = {128, 3, 128, 64, 64, 64, 64, 61};
    Bytes blob(9 * slot, 0);
    std::memcpy(blob.data(), "ME 9", 4);
    for (int k = 1; k <= 8; ++k) {
        // Slot 0 is the header: the four-character tag, then the length of component k at offset 4
        // * k. The value itself starts at the beginning of slot k, and the rest of that slot stays
        // zero.
        std::memcpy(blob.data() + 4 * k, &lengths[k - 1], 4);
        std::memset(blob.data() + slot * k, k, lengths[k - 1]);
    }
    Scripted key;
    ASSERT_EQ(key.conn.Ulvex_ImportPairKey(5, 0x30000, blob.data(), static_cast<unsigned int>(blob.size())), 0);
    Bytes cmd = key.peer.commands().at(0);
    // Seven bytes of header, then the key number 05 and the size byte 0x10. The seven items take 7
    // * 3 + 128 + 4 + 5 * 64 = 473 bytes, so the length field holds 475, or 01DB.
    ASSERT_EQ(toHex(Bytes(cmd.begin(), cmd.begin() + 9)), "E048000000" + toHex({uint8_t((cmd.size() - 7) >> 8),
                                                                                 uint8_t(cmd.size() - 7)}) + "0510");
    // Items: tag, u16 length, value left-filled to a multiple of 4.
    struct Item {
        uint8_t tag;
        unsigned int component, filled;
    } items[] = {{1, 1, 128}, {2, 2, 4}, {4, 4, 64}, {5, 5, 64}, {7, 6, 64}, {8, 7, 64}, {6, 8, 64}};
    size_t at = 9;
    for (const Item& it : items) {
        ASSERT_LE(at + 3, cmd.size());
        EXPECT_EQ(cmd[at], it.tag);
        EXPECT_EQ((cmd[at + 1] << 8) | cmd[at + 2], static_cast<int>(it.filled));
        const unsigned int length = lengths[it.component - 1];
        for (unsigned int i = 0; i < it.filled; ++i)
            EXPECT_EQ(cmd[at + 3 + i], i < it.filled - length ? 0 : it.component) << int(it.tag);
        at += 3 + it.filled;
    }
    // Ending exactly here shows that nothing follows the seventh item. Component 3 has no entry in
    // the table, so this also proves that it is not sent.
    EXPECT_EQ(at, cmd.size());
}

TEST(KeyPairs, ImportOfA129ByteModulusFillsItTo132) {
    Bytes blob(3 * 256, 0);
    std::memcpy(blob.data(), "ME 3", 4);
    uint32_t n = 129, e = 3;
    std::memcpy(blob.data() + 4, &n, 4);
    std::memcpy(blob.data() + 8, &e, 4);
    std::memset(blob.data() + 256, 0xC1, 129);
    Scripted key;
    ASSERT_EQ(key.conn.Ulvex_ImportPairKey(2, 0x20000, blob.data(), 768), 0);
    Bytes cmd = key.peer.commands().at(0);
    EXPECT_EQ(cmd[8], 32);  // size byte above 128 bytes of modulus
    EXPECT_EQ(cmd[9], 1);
    // The first item starts at 9 with its tag, its length is at 10 and 11 and its value at 12.
    // Rounding 129 up to 132 puts three zeros at 12 to 14, so the modulus itself begins at 15.
    EXPECT_EQ((cmd[10] << 8) | cmd[11], 132);
    EXPECT_EQ(cmd[12], 0);
    EXPECT_EQ(cmd[14], 0);
    EXPECT_EQ(cmd[15], 0xC1);
}

TEST(KeyPairs, ImportOfAWrongBlobIsRefused) {
    Bytes blob(768, 0);
    std::memcpy(blob.data(), "ME 9", 4);
    Scripted key;
    // The flag 0x20000 goes with the "ME 3" tag, so a blob tagged "ME 9" is refused under it.
    EXPECT_EQ(thrownStatus([&] { key.conn.Ulvex_ImportPairKey(2, 0x20000, blob.data(), 768); }), ULVEX_E_NOTFOUND);
    key.answer = [](const Bytes&) { return fromHex("6A80"); };
    std::memcpy(blob.data(), "ME 3", 4);
    uint32_t one = 1;
    std::memcpy(blob.data() + 4, &one, 4);
    std::memcpy(blob.data() + 8, &one, 4);
    // Tag and lengths now fit, and the key answers 6A80. Import reports that as ULVEX_E_BADARG,
    // while the verification test below expects the same status to come out as 0xE0E06A80.
    EXPECT_EQ(thrownStatus([&] { key.conn.Ulvex_ImportPairKey(2, 0x20000, blob.data(), 768); }), ULVEX_E_BADARG);
}

TEST(KeyPairs, ExportSizesAndNoPrivateParts) {
    Scripted key;
    unsigned int length = 0;
    // A null buffer only asks for the size: three slots of 256 bytes for the public form, nine for
    // the private one. The private size can be asked for, but the call that passes a real buffer
    // is refused.
    ASSERT_EQ(key.conn.Ulvex_ExportPairKey(1, 0x20000, nullptr, &length), 0);
    EXPECT_EQ(length, 768u);
    ASSERT_EQ(key.conn.Ulvex_ExportPairKey(1, 0x10000, nullptr, &length), 0);
    EXPECT_EQ(length, 2304u);
    Bytes out(2304);
    EXPECT_EQ(thrownStatus([&] { key.conn.Ulvex_ExportPairKey(1, 0x10000, out.data(), &length); }), ULVEX_E_BADARG);
}

TEST(KeyPairs, Generation2048PassesItsSelfTestAfterOneCommand) {
    EVP_PKEY* pkey = EVP_RSA_gen(2048);
    ASSERT_NE(pkey, nullptr);
    BIGNUM* n = nullptr;
    EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_RSA_N, &n);
    Bytes modulus(256);
    BN_bn2binpad(n, modulus.data(), 256);
    // An unpadded RSA input must be smaller than the modulus. A 2048-bit modulus starts with a
    // byte of at least 0x80, so a block of 0x5A always fits.
    Bytes probe(256, 0x5A), raw(256);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(pkey, nullptr);
    EVP_PKEY_decrypt_init(ctx);
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING);
    size_t rawLength = 256;
    ASSERT_EQ(EVP_PKEY_decrypt(ctx, raw.data(), &rawLength, probe.data(), 256), 1);
    EVP_PKEY_CTX_free(ctx);
    BN_free(n);
    EVP_PKEY_free(pkey);

    bool good = true;
    Scripted key;
    // raw is the private-key result for the 0x5A block, so together with the modulus it lets the
    // caller check the pair. good is captured by reference, and clearing it later makes the same
    // script return a block that fails the check.
    key.answer = [&](const Bytes& c) {
        if (c[1] == 0x46) return Cat(good ? raw : Bytes(256, 0x01), fromHex("9000"));
        if (c[1] == 0xB4) return Cat(modulus, fromHex("9000"));
        return fromHex("6D00");
    };
    EXPECT_EQ(key.conn.Ulvex_GeneratePairKey(4, 2048), 0);
    EXPECT_EQ(key.hex(), (std::vector<std::string>{"E046000402" "0120", "E0B4010402" "2000"}));

    good = false;
    key.peer.clear();
    EXPECT_EQ(static_cast<uint32_t>(key.conn.Ulvex_GeneratePairKey(4, 2048)), ULVEX_E_FAIL);
    // A failing self-test makes the library generate again, five times in all, before it gives up
    // with ULVEX_E_FAIL.
    EXPECT_EQ(key.peer.commandsStarting(fromHex("E046")).size(), 5u);

    key.peer.clear();
    // good is still false here, yet the call succeeds with a single command: at 1024 bits the
    // modulus is not read and the reply is not checked.
    EXPECT_EQ(key.conn.Ulvex_GeneratePairKey(4, 1024), 0);
    EXPECT_EQ(key.hex(), std::vector<std::string>{"E046000402" "0010"});
    EXPECT_EQ(static_cast<uint32_t>(key.conn.Ulvex_GeneratePairKey(4, 512)), ULVEX_E_BADARG);
}

TEST(KeyPairs, DecryptionLengthForms) {
    Scripted key;
    key.answer = [](const Bytes&) { return Cat(Bytes(16, 0x42), fromHex("9000")); };
    Bytes data(200, 0x33), out(256);
    unsigned int length = 256;
    ASSERT_EQ(key.conn.Ulvex_RsaDecrypt(7, data.data(), 200, out.data(), &length), 0);
    ASSERT_EQ(length, 16u);
    ASSERT_EQ(key.conn.Ulvex_RsaDecrypt(7, data.data(), 128, out.data(), &length), 0);
    auto sent = key.hex();
    ASSERT_EQ(sent.size(), 4u);
    // 200 bytes need the three-byte length 0000C8, and the preparing command ends in 80. 128 bytes
    // fit the one-byte length 80, and there it ends in 00.
    EXPECT_EQ(sent[0], "E02241B8030700" "80");
    EXPECT_EQ(sent[1].substr(0, 14), "E02A80860000C8");
    EXPECT_EQ(sent[2], "E02241B8030700" "00");
    EXPECT_EQ(sent[3].substr(0, 10), "E02A808680");

    // PKCS#1 v1.5 padding takes at least 11 bytes, which leaves 245 in a 256-byte block. 246 is
    // the first length refused, and it must be refused before a command goes out.
    Bytes tooLong(246);
    key.peer.clear();
    EXPECT_EQ(thrownStatus([&] { key.conn.Ulvex_RsaEncrypt(7, tooLong.data(), 246, out.data(), &length); }), ULVEX_E_BADARG);
    EXPECT_TRUE(key.hex().empty());
}

TEST(KeyPairs, VerificationSendsTheSignatureLengthsLowByteAndChecksTheRecoveredBlockInFull) {
    Bytes hash(32, 0x24), sig(256, 0x99);
    Bytes recovered = Cat(Cat(fromHex("0001FFFF00"), hash), fromHex("9302"));
    Scripted key;
    // Only the command with 0xA8 as its fourth byte gets the recovered block. The block is
    // captured by reference, so the cases below can replace it. It comes with status 9302, which
    // the successful call must accept.
    key.answer = [&](const Bytes& c) { return c[3] == 0xA8 ? recovered : fromHex("9000"); };
    unsigned int hl = 32;
    EXPECT_EQ(key.conn.Ulvex_RsaVerify(2, 0, sig.data(), 256, hash.data(), &hl), 0);
    // 256 is 0x100, so its low byte, the fifth of the command, is 00.
    EXPECT_EQ(key.hex().back().substr(0, 10), "E02A00A800");

    struct Case {
        const char* name;
        Bytes reply;
    } wrong[] = {
        {"last byte differs", Cat(Cat(fromHex("0001FFFF00"), Bytes(31, 0x24)), fromHex("259302"))},
        {"only a prefix", Cat(Cat(fromHex("0001FFFF00"), Bytes(16, 0x24)), fromHex("9302"))},
        {"longer", Cat(Cat(fromHex("0001FFFF00"), Cat(hash, fromHex("00"))), fromHex("9302"))},
        {"no separator", Cat(fromHex("0001FFFFFF"), fromHex("9302"))},
    };
    for (const Case& c : wrong) {
        SCOPED_TRACE(c.name);
        recovered = c.reply;
        hl = 32;
        EXPECT_NE(thrownStatus([&] { key.conn.Ulvex_RsaVerify(2, 0, sig.data(), 256, hash.data(), &hl); }), 0u);
    }
    recovered = fromHex("6A80");
    EXPECT_EQ(thrownStatus([&] { key.conn.Ulvex_RsaVerify(2, 0, sig.data(), 256, hash.data(), &hl); }), 0xE0E06A80u);
}

TEST(KeyPairs, SmSignatureIsNotACommand) {
    Scripted key;
    unsigned int length = 64;
    unsigned char out[64], data[32] = {0};
    // The flag 0x400000 has an algorithm byte in the table above, but this call turns it down
    // before it sends a command.
    EXPECT_EQ(static_cast<uint32_t>(key.conn.Ulvex_EccSign(1, 0x400000, data, 32, out, &length)), ULVEX_E_NOTSUPPORTED);
    EXPECT_TRUE(key.hex().empty());
}
