// The key configuration that the installed token library keeps between calls, on the real monitor:
// a signature on an unchanged key sends only its own commands, a change made through another
// connection is seen by the next call, and another key in the same slot id brings its own
// configuration.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include "OsslKeys.h"
#include "Provision.h"
#include "Stack.h"
#include "Thrown.h"

namespace {

using Bytes = std::vector<uint8_t>;
using ulvex::test::statusOf;

constexpr uint32_t kSha256 = 0x40000;  // the key adds SHA-256's DigestInfo to the digest it is given
constexpr uint32_t kFailure = 0xE011FFFF;
const char kText[] = "a text to sign";

struct Token {
    explicit Token(ulvex::test::Stack& stack) {
        const std::string lib = "libJ6Token_VARNO.so";
        login = stack.fn<long(uint32_t, uint32_t, uint8_t*, uint32_t)>(lib, "UlvexT_Login");
        sign = stack.fn<long(uint32_t, uint32_t, uint32_t, uint8_t*, uint32_t, uint8_t*, uint32_t*)>(lib, "UlvexT_RsaSign");
        param = stack.fn<long(uint32_t, uint32_t, void*)>(lib, "UlvexT_ManTokenParam");
        generate = stack.fn<long(uint32_t, uint32_t*, uint32_t, uint8_t*, uint32_t)>(lib, "UlvexT_GeneratePairKey");
    }
    uint32_t Login(uint32_t slot) {
        uint8_t pin[] = "12345678";
        return statusOf([&] { return login(slot, 2, pin, 8); });
    }
    // SHA-256 of the text signed by key pair n: the status, and the signature when there is one.
    uint32_t Sign(uint32_t slot, uint32_t n, Bytes* signature) {
        uint8_t digest[SHA256_DIGEST_LENGTH];
        SHA256(reinterpret_cast<const unsigned char*>(kText), sizeof kText - 1, digest);
        signature->assign(256, 0);
        uint32_t length = 256;
        const uint32_t rv = statusOf([&] { return sign(slot, n, kSha256, digest, sizeof digest, signature->data(), &length); });
        signature->resize(rv ? 0 : length);
        return rv;
    }
    long (*login)(uint32_t, uint32_t, uint8_t*, uint32_t);
    long (*sign)(uint32_t, uint32_t, uint32_t, uint8_t*, uint32_t, uint8_t*, uint32_t*);
    long (*param)(uint32_t, uint32_t, void*);
    long (*generate)(uint32_t, uint32_t*, uint32_t, uint8_t*, uint32_t);
};

bool Verifies(const Bytes& modulus, const Bytes& signature) {
    EVP_PKEY* pub = ulvex::test::rsaFromParts(modulus, {1, 0, 1});
    if (!pub) return false;
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    const bool ok = EVP_DigestVerifyInit(md, nullptr, EVP_sha256(), nullptr, pub) == 1 &&
                    EVP_DigestVerify(md, signature.data(), signature.size(),
                                     reinterpret_cast<const unsigned char*>(kText), sizeof kText - 1) == 1;
    EVP_MD_CTX_free(md);
    EVP_PKEY_free(pub);
    return ok;
}

// One exchange on a key's socket, as another process would make it: the reply.
Bytes Exchange(uint32_t slot, const std::vector<Bytes>& commands) {
    montest::Control key(ulvex::test::Stack::keySocket(slot));
    Bytes reply;
    for (const Bytes& c : commands) {
        key.send(c);
        reply = key.read(10000);
    }
    return reply;
}

ulvex::test::StackOptions TwoModels() {
    ulvex::test::StackOptions options;
    options.customIds = {{"K7M2", "VARNO"}, {"ZZ01", "VARNO"}};
    return options;
}

TEST(ConfigCache, AnUnchangedKeySignsWithOnlyItsOwnCommandsAndAChangeIsSeenByTheNextCall) {
    ulvex::test::Stack stack;
    const ulvex::test::PluggedKey key = stack.plug();
    ASSERT_NE(key.slot, 0u);
    const ulvex::test::ProvisionedKey provisioned = ulvex::test::provision(stack, key, ulvex::test::KeyAlgorithm::Rsa2048);
    Token token(stack);
    ASSERT_EQ(token.Login(key.slot), 0u);

    Bytes signature;
    ASSERT_EQ(token.Sign(key.slot, provisioned.keyIndex, &signature), 0u);
    EXPECT_TRUE(Verifies(provisioned.publicKey, signature));
    stack.bus().clearLog(key.info.id);
    ASSERT_EQ(token.Sign(key.slot, provisioned.keyIndex, &signature), 0u);
    EXPECT_TRUE(Verifies(provisioned.publicKey, signature));
    std::vector<Bytes> heads;
    for (const auto& e : stack.bus().log(key.info.id)) heads.push_back(Bytes(e.command.begin(), e.command.begin() + 4));
    EXPECT_EQ(heads, (std::vector<Bytes>{{0xE0, 0x22, 0x41, 0xB6}, {0xE0, 0x2A, 0x9E, 0x9A}}))
        << "the second signature read the configuration again";

    // Another connection changes the configuration word at offset 168 of the configuration file;
    // the quick-login parameter then sets its bit in the word as it is now, not as it was cached.
    const Bytes select = {0x00, 0xA4, 0x00, 0x00, 0x02, 0xA3, 0x11};
    const Bytes read = {0x00, 0xB0, 0x00, 0xA8, 0x04};
    const Bytes before = Exchange(key.slot, {select, read});
    ASSERT_EQ(before.size(), 6u);
    Bytes update = {0x00, 0xD6, 0x00, 0xA8, 0x04, before[0], before[1], uint8_t(before[2] ^ 0x01), before[3]};
    ASSERT_EQ(Exchange(key.slot, {select, update}), (Bytes{0x90, 0x00}));
    uint8_t on = 1;
    ASSERT_EQ(statusOf([&] { return token.param(key.slot, 8, &on); }), 0u);
    const Bytes after = Exchange(key.slot, {select, read});
    EXPECT_EQ(after, (Bytes{before[0], uint8_t(before[1] | 0x01), uint8_t(before[2] ^ 0x01), before[3], 0x90, 0x00}));
    EXPECT_TRUE(stack.unplugAll());
}

TEST(ConfigCache, AnotherKeyInTheSameSlotIdIsNeverSignedWithTheFirstKeysConfiguration) {
    ulvex::test::Stack stack(TwoModels());
    Token token(stack);
    const ulvex::test::PluggedKey first = stack.plug();
    ASSERT_NE(first.slot, 0u);
    const ulvex::test::ProvisionedKey provisioned = ulvex::test::provision(stack, first, ulvex::test::KeyAlgorithm::Rsa2048);
    ASSERT_EQ(token.Login(first.slot), 0u);
    Bytes signature;
    ASSERT_EQ(token.Sign(first.slot, provisioned.keyIndex, &signature), 0u);  // the first key's configuration kept
    ASSERT_TRUE(stack.unplug(first));

    // A key of the other model, whose signature the host does not fetch, takes the same slot id.
    keysim::bus::KeySpec spec;
    spec.serial = "HVR0000000000077";
    spec.customId = "ZZ01";
    const ulvex::test::PluggedKey second = stack.plug(spec);
    ASSERT_EQ(second.slot, first.slot);
    ASSERT_EQ(token.Login(second.slot), 0u);
    uint32_t n = 0;
    ASSERT_EQ(statusOf([&] { return token.generate(second.slot, &n, 2048, nullptr, 0); }), 0u);
    stack.bus().clearLog(second.info.id);
    EXPECT_EQ(token.Sign(second.slot, n, &signature), kFailure);
    for (const auto& e : stack.bus().log(second.info.id))
        EXPECT_FALSE(e.command.size() > 2 && e.command[0] == 0xE0 && e.command[1] == 0x2A)
            << "the signature was fetched as from the first key's model";
    EXPECT_TRUE(stack.unplugAll());
}

}  // namespace
