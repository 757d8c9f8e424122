// Digest contexts, the exported chaining state, DigestInfo and ALG_Digest against OpenSSL's EVP.
#include <gtest/gtest.h>
#include <openssl/md5.h>
#include <openssl/sha.h>

#include <functional>

#include "CryptoFixtures.h"
#include "OsslDigest.h"

using namespace cryptotest;

namespace {

// Hashes data through Ossl_DigestInit, Ossl_DigestUpdate and Ossl_DigestFinal: first the listed
// pieces in order, then one last update with what remains, so an empty list means a single update.
// The pieces must not add up to more than data.size(), or the unsigned subtraction for the last
// length would wrap. A refused type or a failed final gives an empty result, which can't equal a
// real digest.
Bytes Digest(int type, const Bytes& data, const std::vector<size_t>& pieces = {}) {
    OSSL_DIGEST_CTX* ctx = nullptr;
    if (!Ossl_DigestInit(&ctx, type)) return {};
    size_t at = 0;
    for (size_t p : pieces) {
        Ossl_DigestUpdate(ctx, data.data() + at, static_cast<unsigned>(p));
        at += p;
    }
    Ossl_DigestUpdate(ctx, data.data() + at, static_cast<unsigned>(data.size() - at));
    Bytes out(64);
    int len = 0;
    if (Ossl_DigestFinal(ctx, out.data(), &len) != 1) return {};
    out.resize(static_cast<size_t>(len));
    return out;
}

// Gives the reference digest from OpenSSL's EVP interface, so the comparisons don't rest on the
// code under test. The 64-byte buffer fits the longest digest used here, and len cuts it to the
// real size.
Bytes Evp(const char* name, const Bytes& data) {
    EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
    Bytes out(64);
    unsigned len = 0;
    EVP_Digest(data.data(), data.size(), out.data(), &len, md, nullptr);
    EVP_MD_free(md);
    out.resize(len);
    return out;
}

// Reads n bytes, at most 8, with the most significant first, so 67 45 23 01 becomes 0x67452301.
// Resume relies on it because the exported state has this byte order for MD5 too.
uint64_t Be(const unsigned char* p, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | p[i];
    return v;
}

// Finishes a digest from an exported state after `count` bytes (whole blocks) with `rest`.
Bytes Resume(int type, const Bytes& state, uint64_t count, const Bytes& rest) {
    Bytes out(64);
    // OpenSSL's low-level contexts count the message in bits, and that count goes into the final
    // padding. With 192 bytes already hashed it is 1536. The init calls leave the partial-block
    // buffer empty, which is why count must be a whole number of blocks.
    const uint64_t bits = count * 8;
    switch (type) {
        case 2: {
            MD5_CTX c;
            MD5_Init(&c);
            c.A = static_cast<uint32_t>(Be(&state[0], 4));
            c.B = static_cast<uint32_t>(Be(&state[4], 4));
            c.C = static_cast<uint32_t>(Be(&state[8], 4));
            c.D = static_cast<uint32_t>(Be(&state[12], 4));
            c.Nl = static_cast<uint32_t>(bits);
            c.Nh = static_cast<uint32_t>(bits >> 32);
            MD5_Update(&c, rest.data(), rest.size());
            MD5_Final(out.data(), &c);
            out.resize(16);
            break;
        }
        case 3: {
            SHA_CTX c;
            SHA1_Init(&c);
            // SHA_CTX keeps its five words in separate fields, not in an array, so pointers to
            // them let one loop load the state.
            uint32_t* h[] = {&c.h0, &c.h1, &c.h2, &c.h3, &c.h4};
            for (int i = 0; i < 5; ++i) *h[i] = static_cast<uint32_t>(Be(&state[4 * i], 4));
            c.Nl = static_cast<uint32_t>(bits);
            c.Nh = static_cast<uint32_t>(bits >> 32);
            SHA1_Update(&c, rest.data(), rest.size());
            SHA1_Final(out.data(), &c);
            out.resize(20);
            break;
        }
        case 4: {
            SHA256_CTX c;
            SHA256_Init(&c);
            for (int i = 0; i < 8; ++i) c.h[i] = static_cast<uint32_t>(Be(&state[4 * i], 4));
            c.Nl = static_cast<uint32_t>(bits);
            c.Nh = static_cast<uint32_t>(bits >> 32);
            SHA256_Update(&c, rest.data(), rest.size());
            SHA256_Final(out.data(), &c);
            out.resize(32);
            break;
        }
        case 5:
        case 6: {
            SHA512_CTX c;
            // The init call also stores the digest length that the final call works with, so it
            // has to match the type even though its starting words are overwritten just below.
            if (type == 5) SHA384_Init(&c);
            else SHA512_Init(&c);
            for (int i = 0; i < 8; ++i) c.h[i] = Be(&state[8 * i], 8);
            // This context holds its counters in 64-bit words, so the bit count needs no split
            // into halves as above.
            c.Nl = bits;
            c.Nh = 0;
            SHA512_Update(&c, rest.data(), rest.size());
            if (type == 5) {
                SHA384_Final(out.data(), &c);
                out.resize(48);
            } else {
                SHA512_Final(out.data(), &c);
                out.resize(64);
            }
            break;
        }
    }
    return out;
}

// One hash type with its number in the tested interface and its name for EVP_MD_fetch. stateLength
// is the size of the chaining state, not of the digest: SHA384 exports 64 bytes although its
// digest has 48.
struct HashCase {
    int type;
    const char* name;
    size_t block;
    int stateLength;
};
const HashCase kHashes[] = {{2, "MD5", 64, 16},       {3, "SHA1", 64, 20},       {4, "SHA256", 64, 32},
                            {5, "SHA384", 128, 64},   {6, "SHA512", 128, 64}};

}  // namespace

TEST(OsslDigest, ContextsAgreeWithOpenSSL) {
    Bytes data(1000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 7);
    for (const auto& h : kHashes) {
        Bytes want = Evp(h.name, data);
        EXPECT_EQ(Digest(h.type, data), want) << h.name;
        // The pieces hit the block edges: 1 + 63 fills a 64-byte block exactly, 65 more ends one
        // byte past 128, and 0 is an empty update. After the 200 bytes, 671 of the 1000 are left
        // for the last update.
        EXPECT_EQ(Digest(h.type, data, {1, 63, 65, 0, 200}), want) << h.name;
    }
}

TEST(OsslDigest, UnknownTypesSelectNothing) {
    for (int type : {0, 1 /* MD2 is absent */, 7, 9, -1}) {
        // Starts as a non-null value that is never dereferenced, so the null check below proves
        // that a failed init overwrites the caller's pointer.
        OSSL_DIGEST_CTX* ctx = reinterpret_cast<OSSL_DIGEST_CTX*>(1);
        EXPECT_EQ(Ossl_DigestInit(&ctx, type), 0) << type;
        EXPECT_EQ(ctx, nullptr);
        EXPECT_EQ(X_EVP_md(static_cast<OSSL_HASHTYPE>(type)), nullptr);
    }
    EXPECT_EQ(Ossl_DigestFinal(nullptr, nullptr, nullptr), 0);
    // A context finished without output is still freed (the sanitizer build checks for leaks).
    OSSL_DIGEST_CTX* ctx = nullptr;
    ASSERT_EQ(Ossl_DigestInit(&ctx, 3), 1);
    // The final call ends the context's life, so ctx must not be used after it.
    EXPECT_EQ(Ossl_DigestFinal(ctx, nullptr, nullptr), 1);
}

TEST(OsslDigest, ChainingStateRightAfterInitIsTheInitialValue) {
    struct {
        int type;
        const char* iv;
    } cases[] = {
        {2, "67452301EFCDAB8998BADCFE10325476"},
        {3, "67452301EFCDAB8998BADCFE10325476C3D2E1F0"},
        {4, "6A09E667BB67AE853C6EF372A54FF53A510E527F9B05688C1F83D9AB5BE0CD19"},
        {5, "CBBB9D5DC1059ED8629A292A367CD5079159015A3070DD17152FECD8F70E5939"
            "67332667FFC00B318EB44A8768581511DB0C2E0D64F98FA747B5481DBEFA4FA4"},
    };
    for (const auto& c : cases) {
        OSSL_DIGEST_CTX* ctx = nullptr;
        ASSERT_EQ(Ossl_DigestInit(&ctx, c.type), 1);
        unsigned char state[64];
        int len = 0;
        // An update with no data still exports the state, so what comes back is the starting value
        // before any block was hashed. For SHA384 that is all eight 64-bit words, 64 bytes.
        EXPECT_EQ(Ossl_DigestUpdateEx(ctx, nullptr, 0, state, &len), 1);
        EXPECT_EQ(toHex(state, static_cast<size_t>(len)), c.iv);
        Ossl_DigestFinal(ctx, nullptr, nullptr);
    }
}

TEST(OsslDigest, ResumingFromTheExportedStateGivesTheSameDigest) {
    Bytes data(777);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i ^ 0x5C);
    for (const auto& h : kHashes) {
        // 192 bytes for the 64-byte blocks and 384 for the 128-byte ones.
        const size_t head = 3 * h.block;  // the state covers whole blocks
        OSSL_DIGEST_CTX* ctx = nullptr;
        ASSERT_EQ(Ossl_DigestInit(&ctx, h.type), 1);
        Bytes state(64);
        int len = 0;
        // Stops inside a block for both block sizes. The state written here is replaced by the
        // next call, which adds 92 or 284 bytes and so ends exactly on a block boundary.
        Ossl_DigestUpdateEx(ctx, data.data(), 100, state.data(), &len);
        ASSERT_EQ(Ossl_DigestUpdateEx(ctx, data.data() + 100, static_cast<unsigned>(head - 100), state.data(), &len), 1);
        EXPECT_EQ(len, h.stateLength) << h.name;
        state.resize(static_cast<size_t>(len));
        Ossl_DigestFinal(ctx, nullptr, nullptr);
        Bytes rest(data.begin() + static_cast<long>(head), data.end());
        // Resume loads the state into a fresh OpenSSL context and hashes only the remaining 585 or
        // 393 bytes. A wrong word, byte order or length would change the digest.
        EXPECT_EQ(Resume(h.type, state, head, rest), Evp(h.name, data)) << h.name;
    }
}

TEST(OsslDigest, DigestInfoBytes) {
    Bytes d20(20, 0xAB), d32(32, 0xCD), d16(16, 0xEF);
    struct {
        int type;
        const Bytes* digest;
        // Everything before the digest: the outer SEQUENCE, the algorithm identifier with its
        // NULL, and the OCTET STRING header. For SHA1 the outer length 0x21 is 33, made of 11 + 2
        // + 20.
        const char* prefix;
    } cases[] = {
        {2, &d16, "3020300C06082A864886F70D020505000410"},
        {3, &d20, "3021300906052B0E03021A05000414"},
        {4, &d32, "3031300D060960864801650304020105000420"},
    };
    for (const auto& c : cases) {
        unsigned char out[128];
        int len = 0;
        ASSERT_EQ(Ossl_DigestEncode(c.type, out, &len, c.digest->data(), static_cast<int>(c.digest->size())), 1);
        EXPECT_EQ(toHex(out, static_cast<size_t>(len)), std::string(c.prefix) + toHex(*c.digest));
        unsigned char back[64];
        unsigned blen = 0;
        ASSERT_EQ(Ossl_DigestDecode(nullptr, back, &blen, out, static_cast<unsigned>(len)), 1);
        EXPECT_EQ(Bytes(back, back + blen), *c.digest);
    }
    unsigned char out[128];
    int len = 0;
    EXPECT_EQ(Ossl_DigestEncode(1, out, &len, d16.data(), 16), 0);
    unsigned blen = 0;
    // Well-formed DER, a SEQUENCE holding one INTEGER, but not a DigestInfo.
    Bytes junk = fromHex("300302010A");
    EXPECT_EQ(Ossl_DigestDecode(nullptr, out, &blen, junk.data(), static_cast<unsigned>(junk.size())), 0);
    // A DigestInfo carrying more than any digest is refused rather than copied.
    Bytes big = fromHex("3051300906052B0E03021A05000444");
    // The lengths in the header agree with the data (0x51 is 81, or 11 + 2 + 68), so the refusal
    // comes from the 68-byte digest and not from broken DER.
    big.resize(big.size() + 68, 0x11);
    EXPECT_EQ(Ossl_DigestDecode(nullptr, out, &blen, big.data(), static_cast<unsigned>(big.size())), 0);
}

TEST(OsslDigest, AlgDigestPicksTheFirstFlag) {
    Bytes data = fromHex("616263");
    struct {
        int flags;
        const char* name;
    } cases[] = {{0x06, "SHA1"}, {0, "MD5"}, {0x04, "SHA256"}, {0x18, "SHA384"}, {0x10, "SHA512"}, {0x40, "MD5"}};
    // The lowest matching flag wins: 0x06 holds 0x02 and 0x04 and gives SHA1, and 0x18 holds 0x08
    // and 0x10 and gives SHA384. With no known flag, as for 0 and 0x40, the result is MD5.
    for (const auto& c : cases) {
        unsigned char out[64];
        int len = ALG_Digest(data.data(), 3, out, c.flags);
        EXPECT_EQ(Bytes(out, out + len), Evp(c.name, data)) << c.flags;
    }
}
