// SM3 and HMAC-SM3: published digests, block-boundary cases and agreement with OpenSSL's SM3.
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <string.h>

#include "Sm3.h"
#include "TestUtil.h"

using namespace smtest;

namespace {

Bytes sm3(const Bytes& data) {
    Bytes d(32);
    SM3(data.data(), (int)data.size(), d.data());
    return d;
}

// OpenSSL's HMAC with SM3 as its digest, the reference for both the one-shot and the stepwise HMAC
// calls below.
Bytes opensslHmac(const Bytes& key, const Bytes& data) {
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
    // The parameter takes a non-const pointer, so the name sits in a writable array; the size 0
    // passed with it lets OpenSSL measure the string itself.
    char digest[] = "SM3";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0), OSSL_PARAM_END};
    Bytes out(32);
    size_t len = 0;
    static const unsigned char none = 0;
    // An empty vector may give a null data(), which EVP_MAC_init takes as "no key given"; a dummy
    // byte with length 0 makes it a real, empty key.
    EVP_MAC_init(ctx, key.empty() ? &none : key.data(), key.size(), params);
    EVP_MAC_update(ctx, data.data(), data.size());
    EVP_MAC_final(ctx, out.data(), &len, out.size());
    EVP_MAC_CTX_free(ctx);
    EVP_MAC_free(mac);
    return out;
}

}  // namespace

TEST(Sm3, PublishedDigests) {
    std::string abcd16;
    // 16 * 4 = 64 bytes fill exactly one block, so the padding goes into a block of its own.
    for (int i = 0; i < 16; ++i) abcd16 += "abcd";
    const struct {
        std::string input, digest;
    } cases[] = {
        {"", "1AB21D8355CFA17F8E61194831E81A8F22BEC8C728FEFB747ED035EB5082AA2B"},
        {"abc", "66C7F0F462EEEDD9D1F2D46BDC10E4E24167C4875CF2F7A2297DA02B8F4BA8E0"},
        {abcd16, "DEBE9FF92275B8A138604889C18E5A4D6FDB70E5387E5765293DCBA39C0C5732"},
    };
    for (const auto& c : cases) {
        Bytes in(c.input.begin(), c.input.end());
        EXPECT_EQ(toHex(sm3(in)), c.digest) << '"' << c.input << '"';
    }
}

TEST(Sm3, PaddingBoundariesAgreeWithOpenssl) {
    // 55 bytes pad within the block; 56 to 63 pending bytes need a second padding block.
    for (size_t len : {1, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 1000}) {
        // 119 = 64 + 55 and 120 = 64 + 56 meet the same padding edge again after one full block.
        Bytes data = randomBytes(len);
        EXPECT_EQ(sm3(data), opensslSm3(data)) << len;
    }
}

TEST(Sm3, PiecewiseUpdatesGiveTheOneShotDigest) {
    Bytes data = randomBytes(1031);
    for (size_t piece : {1, 63, 65, 64, 200}) {
        sm3_context ctx;
        SM3_Init(&ctx);
        // Pieces of 63 and 65 drift against the 64-byte block, so updates begin at changing
        // offsets within it; 64 stays aligned until the last 7 bytes (1031 = 16 * 64 + 7).
        for (size_t off = 0; off < data.size(); off += piece)
            SM3_Update(&ctx, data.data() + off, (int)std::min(piece, data.size() - off));
        SM3_Update(&ctx, data.data(), 0);  // length < 1 adds nothing
        SM3_Update(&ctx, data.data(), -5);
        Bytes d(32);
        SM3_Final(&ctx, d.data());
        EXPECT_EQ(d, opensslSm3(data)) << "pieces of " << piece;
    }
}

TEST(Sm3, ByteCountCarriesIntoTheHighWord) {
    // A context that has (as far as its counters say) hashed 2^32 - 8 bytes already: the bit length
    // written by Final must carry into the high word.
    sm3_context ctx;
    SM3_Init(&ctx);
    // 2^32 - 8 leaves 56 modulo 64, so the counters set next imply 56 pending bytes; zeroing gives
    // them defined content.
    memset(ctx.block, 0, sizeof ctx.block);
    ctx.total = 0xFFFFFFF8u;
    // 0xFFFFFFF8 + 16 = 2^32 + 8: total wraps to 8 and the carry goes into count.
    SM3_Update(&ctx, reinterpret_cast<const unsigned char*>("0123456789abcdef"), 16);
    EXPECT_EQ(ctx.count, 1u);
    EXPECT_EQ(ctx.total, 8u);
}

TEST(Sm3Hmac, AgreesWithOpensslForKeysAroundTheBlockSize) {
    Bytes data = randomBytes(300);
    // HMAC hashes a key longer than the 64-byte block first, so 65 and 200 take another path than
    // 64 and below.
    for (size_t keyLen : {0, 1, 16, 32, 63, 64, 65, 200}) {
        Bytes key = randomBytes(keyLen);
        Bytes mac(32);
        SM3_HMAC(key.data(), (int)key.size(), data.data(), (int)data.size(), mac.data());
        EXPECT_EQ(mac, opensslHmac(key, data)) << "key of " << keyLen;

        sm3_context ctx;
        SM3_HMAC_Init(&ctx, key.data(), (int)key.size());
        // The split at 100 falls inside a block, so the second call must continue a partly filled
        // one.
        SM3_HMAC_Update(&ctx, data.data(), 100);
        SM3_HMAC_Update(&ctx, data.data() + 100, 200);
        Bytes mac2(32);
        SM3_HMAC_Finish(&ctx, mac2.data());
        EXPECT_EQ(mac2, mac);
    }
}

TEST(Sm3, FileReadsNothing) {
    unsigned char d[32] = {};
    // Pins the return value 0 for a path that usually exists on Linux.
    EXPECT_EQ(SM3_File("/etc/hostname", d), 0);
}
