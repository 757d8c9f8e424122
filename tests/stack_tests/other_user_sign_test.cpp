// Another local account that the settings admit, on a provisioned key served by the real monitor
// process: while the owner is logged in its raw sign command through the key's socket gives a
// signature that OpenSSL verifies; after the owner's logout the monitor answers 6982 itself and the
// command never reaches the key, which stays PIN-verified until it loses power.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <unistd.h>

#include "OsslKeys.h"
#include "OtherUser.h"
#include "Provision.h"
#include "Stack.h"
#include "Thrown.h"

namespace {

using Bytes = std::vector<uint8_t>;

// In a child as account 65534: the sign command and the fetch of its signature on the key's socket.
// What it got goes to out (status word of the sign, then the fetched reply); the exit status says
// how far it came. Everything is built before the fork.
struct OtherUserSign {
    std::string socketPath;
    Bytes sign, fetch;

    int operator()(int out) const {
        montest::Control key(socketPath);
        if (!key.connected()) return 11;  // the folders refused, not the monitor
        key.send(sign);
        const Bytes signed_ = key.read(20000);
        if (::write(out, signed_.data(), signed_.size()) != ssize_t(signed_.size())) return 12;
        if (signed_ == Bytes{0x90, 0x00}) {
            key.send(fetch);
            const Bytes signature = key.readN(256 + 2, 20000);
            if (::write(out, signature.data(), signature.size()) != ssize_t(signature.size())) return 13;
        }
        return 0;
    }

    // What the child wrote, and its exit status.
    Bytes run(int* status) const {
        int pipeFds[2];
        if (::pipe(pipeFds) != 0) return {};
        *status = ulvex::test::runAsNobody([&] { return (*this)(pipeFds[1]); });
        ::close(pipeFds[1]);
        Bytes got(2048);
        size_t n = 0;
        for (ssize_t r; (r = ::read(pipeFds[0], got.data() + n, got.size() - n)) > 0;) n += size_t(r);
        ::close(pipeFds[0]);
        got.resize(n);
        return got;
    }
};

TEST(OtherUser, SignsOnlyWhileTheOwnerIsLoggedIn) {
    ulvex::test::StackOptions options;
    options.monitorEnv = {{"ULVEX_MONITOR_CLIENT_UIDS", "65534"}};
    ulvex::test::Stack stack(options);
    const ulvex::test::PluggedKey key = stack.plug();
    ASSERT_NE(key.slot, 0u);
    const ulvex::test::ProvisionedKey provisioned =
        ulvex::test::provision(stack, key, ulvex::test::KeyAlgorithm::Rsa2048);  // ends logged out
    ulvex::test::openRootForNobody(stack.root().path());

    const char text[] = "signed by another account";
    Bytes digest(SHA256_DIGEST_LENGTH);
    SHA256(reinterpret_cast<const unsigned char*>(text), sizeof text - 1, digest.data());
    OtherUserSign other;
    other.socketPath = ulvex::test::Stack::keySocket(key.slot);
    // Sign at once with the pair, SHA-256's DigestInfo added; then fetch the signature.
    other.sign = {0xE0, 0x22, 0x41, 0xB6, 3 + 32, uint8_t(provisioned.keyIndex), 0x22, 0x00};
    other.sign.insert(other.sign.end(), digest.begin(), digest.end());
    other.fetch = {0xE0, 0x2A, 0x9E, 0x9A, 0x00};

    const std::string token = "libJ6Token_VARNO.so";
    auto login = stack.fn<long(uint32_t, uint32_t, uint8_t*, uint32_t)>(token, "UlvexT_Login");
    auto logout = stack.fn<long(uint32_t, uint32_t)>(token, "UlvexT_Logout");
    uint8_t pin[] = "12345678";
    ASSERT_EQ(ulvex::test::statusOf([&] { return login(key.slot, 2, pin, 8); }), 0u);

    // The owner is logged in: the admitted account signs, and OpenSSL verifies what it got.
    int status = -1;
    Bytes got = other.run(&status);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(got.size(), 2u + 256 + 2) << "the signature while the owner is logged in";
    EXPECT_EQ(Bytes(got.begin(), got.begin() + 2), (Bytes{0x90, 0x00}));
    EXPECT_EQ(Bytes(got.end() - 2, got.end()), (Bytes{0x90, 0x00}));
    EVP_PKEY* pub = ulvex::test::rsaFromParts(provisioned.publicKey, {1, 0, 1});
    ASSERT_NE(pub, nullptr);
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    ASSERT_EQ(EVP_DigestVerifyInit(md, nullptr, EVP_sha256(), nullptr, pub), 1);
    EXPECT_EQ(EVP_DigestVerify(md, got.data() + 2, 256, reinterpret_cast<const unsigned char*>(text), sizeof text - 1), 1);
    EVP_MD_CTX_free(md);
    EVP_PKEY_free(pub);

    // After the owner's logout the same command is answered by the monitor, not carried to the key.
    ASSERT_EQ(ulvex::test::statusOf([&] { return logout(key.slot, 0); }), 0u);
    stack.bus().clearLog(key.info.id);
    got = other.run(&status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(got, (Bytes{0x69, 0x82}));
    for (const auto& e : stack.bus().log(key.info.id))
        EXPECT_FALSE(e.command.size() > 1 && e.command[1] == 0x22) << "a sign command reached the key";
    EXPECT_TRUE(stack.unplugAll());
}

}  // namespace
