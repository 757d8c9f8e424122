// SM4: the published example, key-size errors, ECB and CBC against OpenSSL's SM4, and the records.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <string.h>

#include "Sm4.h"
#include "TestUtil.h"

using namespace smtest;

namespace {

// The published example uses the same 16 bytes as key and as plaintext.
const char* const kExample = "0123456789ABCDEFFEDCBA9876543210";

// OpenSSL's own SM4 (fetched by name), no padding.
Bytes opensslSm4(const char* name, const Bytes& key, const Bytes& iv, const Bytes& in, bool enc) {
    EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, name, nullptr);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(ctx, c, nullptr, key.data(), iv.empty() ? nullptr : iv.data(), enc);
    // Without padding the input must be whole 16-byte blocks; the tests size or pad their data to
    // that before calling.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    Bytes out(in.size() + 16);
    int n = 0, m = 0;
    EVP_CipherUpdate(ctx, out.data(), &n, in.data(), (int)in.size());
    EVP_CipherFinal_ex(ctx, out.data() + n, &m);
    out.resize(n + m);
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(c);
    return out;
}

// The project's record through EVP, with EVP's own padding on or off.
Bytes viaRecord(const EVP_CIPHER* c, const Bytes& key, const Bytes& iv, const Bytes& in, bool enc, bool padding) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // EXPECT rather than ASSERT, because a fatal gtest assertion returns void and cannot stand in
    // a function that returns a value.
    EXPECT_EQ(EVP_CipherInit_ex(ctx, c, nullptr, key.data(), iv.empty() ? nullptr : iv.data(), enc), 1);
    EVP_CIPHER_CTX_set_padding(ctx, padding ? 1 : 0);
    // EVP's padding adds at most 16 bytes, so this room covers every input length.
    Bytes out(in.size() + 32);
    int n = 0, m = 0;
    EXPECT_EQ(EVP_CipherUpdate(ctx, out.data(), &n, in.data(), (int)in.size()), 1);
    // When decrypting with padding, Update holds back the last block, since only Final can tell
    // how much of it is padding. The output length is therefore n + m and not the input size.
    EXPECT_EQ(EVP_CipherFinal_ex(ctx, out.data() + n, &m), 1);
    out.resize(n + m);
    EVP_CIPHER_CTX_free(ctx);
    return out;
}

// Expands a 16-byte key on construction. The same words serve encryption and decryption; the
// direction is chosen by the function or flag that uses them.
struct Schedule {
    uint32_t words[SM4_KEY_SCHEDULE_WORDS];
    explicit Schedule(const Bytes& key) { EXPECT_EQ(SM4_set_key(key.data(), 128, words), 0); }
};

}  // namespace

TEST(Sm4, PublishedExampleAndMillionIterations) {
    Bytes key = fromHex(kExample), block = fromHex(kExample);
    Schedule ks(key);
    unsigned char out[16];
    SM4_encrypt(block.data(), out, ks.words);
    EXPECT_EQ(toHex(out, 16), "681EDF34D206965E86B3E94F536E4246");
    // Input and output are the same array here, so this also covers decryption in place.
    SM4_decrypt(out, out, ks.words);
    EXPECT_EQ(toHex(out, 16), kExample);

    // Each result is the next input. The chain starts from the example plaintext, as the calls
    // above wrote only to out.
    for (int i = 0; i < 1000000; ++i) SM4_encrypt(block.data(), block.data(), ks.words);
    EXPECT_EQ(toHex(block), "595298C7C6FD271F0402F804C33D3F66");
}

TEST(Sm4, KeySetupRejectsBadArguments) {
    Bytes key = fromHex(kExample);
    uint32_t ks[SM4_KEY_SCHEDULE_WORDS];
    // The size counts bits, not bytes. An unsupported size and a missing pointer have different
    // error codes, which callers can tell apart.
    EXPECT_EQ(SM4_set_key(key.data(), 192, ks), -2);
    EXPECT_EQ(SM4_set_key(key.data(), 0, ks), -2);
    EXPECT_EQ(SM4_set_key(nullptr, 128, ks), -1);
    EXPECT_EQ(SM4_set_key(key.data(), 128, nullptr), -1);
    // ASSERT, because the reads below need a filled schedule.
    ASSERT_EQ(SM4_set_key(key.data(), 128, ks), 0);
    // Key bytes are taken big-endian: 01 23 45 67 becomes 0x01234567.
    EXPECT_EQ(ks[0], 0x01234567u);  // words 0-3 hold the key itself
    EXPECT_EQ(ks[3], 0x76543210u);
}

TEST(Sm4, EcbAndCbcAgreeWithOpenssl) {
    // The counts lie on and beside multiples of 4 and 8, so code working on groups of blocks would
    // meet full groups as well as leftovers, such as 17 = 4 * 4 + 1.
    for (size_t blocks : {1, 3, 4, 5, 8, 12, 17, 256}) {
        Bytes key = randomBytes(16), iv = randomBytes(16), data = randomBytes(16 * blocks);
        Schedule ks(key);
        Bytes ecb(data.size());
        // SM4_ecb_encrypt handles one 16-byte block per call, so the loop does the walking; the
        // last argument is 1 to encrypt and 0 to decrypt.
        for (size_t i = 0; i < blocks; ++i) SM4_ecb_encrypt(&data[16 * i], &ecb[16 * i], ks.words, 1);
        EXPECT_EQ(ecb, opensslSm4("SM4-ECB", key, {}, data, true));
        Bytes back(data.size());
        for (size_t i = 0; i < blocks; ++i) SM4_ecb_encrypt(&ecb[16 * i], &back[16 * i], ks.words, 0);
        EXPECT_EQ(back, data);

        // SM4_cbc_encrypt overwrites the IV it is given, so it works on a copy; iv itself is still
        // needed for the OpenSSL run and for decrypting.
        Bytes cbc(data.size()), ivCopy = iv;
        SM4_cbc_encrypt(data.data(), cbc.data(), data.size(), ks.words, ivCopy.data(), 1);
        EXPECT_EQ(cbc, opensslSm4("SM4-CBC", key, iv, data, true));
        ivCopy = iv;
        SM4_cbc_encrypt(cbc.data(), back.data(), cbc.size(), ks.words, ivCopy.data(), 0);
        EXPECT_EQ(back, data);
    }
}

TEST(Sm4, CbcInPlaceChainsAndLeavesTheLastBlockInTheIv) {
    Bytes key = randomBytes(16), iv = randomBytes(16), data = randomBytes(48);
    Schedule ks(key);
    Bytes separate(48), ivSeparate = iv;
    SM4_cbc_encrypt(data.data(), separate.data(), 48, ks.words, ivSeparate.data(), 1);
    // The IV buffer ends up holding the last ciphertext block, which is just what a following call
    // needs to continue the chain.
    EXPECT_EQ(Bytes(separate.end() - 16, separate.end()), ivSeparate);

    Bytes inPlace = data, ivInPlace = iv;
    // 16 and 32 bytes in two calls must equal the 48 bytes done at once; this works only because
    // the second call gets the IV left by the first.
    SM4_cbc_encrypt(inPlace.data(), inPlace.data(), 16, ks.words, ivInPlace.data(), 1);  // chained calls
    SM4_cbc_encrypt(inPlace.data() + 16, inPlace.data() + 16, 32, ks.words, ivInPlace.data(), 1);
    EXPECT_EQ(inPlace, separate);
    EXPECT_EQ(ivInPlace, ivSeparate);

    ivInPlace = iv;
    // Decrypting in place is the delicate direction: each ciphertext block is the chaining value
    // for the next one, so it has to be saved before the plaintext overwrites it.
    SM4_cbc_encrypt(inPlace.data(), inPlace.data(), 48, ks.words, ivInPlace.data(), 0);
    EXPECT_EQ(inPlace, data);
    // Compared with separate, because inPlace now holds plaintext; after decryption too the IV is
    // the last ciphertext block.
    EXPECT_EQ(Bytes(separate.end() - 16, separate.end()), ivInPlace);
}

TEST(Sm4, CbcPartialBlocks) {
    Bytes key = randomBytes(16), iv = randomBytes(16), data = randomBytes(20);
    Schedule ks(key);
    // Encrypting: the tail is folded into the chaining value, as if zero-padded, and written whole.
    Bytes out(32, 0xEE), ivCopy = iv;
    // 20 = 16 + 4: the 4 tail bytes are XORed into the chaining value and its other 12 bytes stay
    // as they are, which equals XOR with zeros. The call writes 32 bytes, so the output needs room
    // for the length rounded up to a whole block.
    SM4_cbc_encrypt(data.data(), out.data(), 20, ks.words, ivCopy.data(), 1);
    Bytes padded = data;
    padded.resize(32, 0);
    EXPECT_EQ(out, opensslSm4("SM4-CBC", key, iv, padded, true));

    // Decrypting: the tail is neither read past nor written.
    Bytes plain(20, 0xEE);
    ivCopy = iv;
    // The length is again 20, so one block is decrypted and the remaining 4 bytes are skipped; the
    // 0xEE fill makes any write there visible.
    SM4_cbc_encrypt(out.data(), plain.data(), 20, ks.words, ivCopy.data(), 0);
    EXPECT_EQ(Bytes(plain.begin(), plain.begin() + 16), Bytes(data.begin(), data.begin() + 16));
    EXPECT_EQ(Bytes(plain.begin() + 16, plain.end()), Bytes(4, 0xEE));
}

TEST(Sm4Records, RunThroughEvpLikeOpensslsSm4) {
    for (size_t len : {0, 5, 16, 40, 1000}) {
        Bytes key = randomBytes(16), iv = randomBytes(16), data = randomBytes(len);
        // EVP adds PKCS#7 padding; OpenSSL's reference gets the same padded input without padding.
        Bytes padded = data;
        // Length 5 gets 11 bytes of 0x0B. Lengths 0 and 16 get a whole extra block of 0x10, since
        // PKCS#7 always adds at least one byte.
        padded.insert(padded.end(), 16 - len % 16, (unsigned char)(16 - len % 16));
        Bytes ecb = viaRecord(ulvex::sm::EVP_sm4_ecb(), key, {}, data, true, true);
        EXPECT_EQ(ecb, opensslSm4("SM4-ECB", key, {}, padded, true)) << len;
        EXPECT_EQ(viaRecord(ulvex::sm::EVP_sm4_ecb(), key, {}, ecb, false, true), data);
        Bytes cbc = viaRecord(ulvex::sm::EVP_sm4_cbc(), key, iv, data, true, true);
        EXPECT_EQ(cbc, opensslSm4("SM4-CBC", key, iv, padded, true)) << len;
        EXPECT_EQ(viaRecord(ulvex::sm::EVP_sm4_cbc(), key, iv, cbc, false, true), data);
    }
}

TEST(Sm4Records, EcbCipherTouchesWholeBlocksOnly) {
    Bytes key = randomBytes(16), data = randomBytes(40);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ASSERT_EQ(EVP_EncryptInit_ex(ctx, ulvex::sm::EVP_sm4_ecb(), nullptr, key.data(), nullptr), 1);
    Bytes out(40, 0xEE);
    // Calling the cipher function directly bypasses EVP's block buffering, so a length that is not
    // a multiple of 16 really reaches it: 40 = 2 * 16 + 8, and the last 8 bytes stay untouched.
    EXPECT_EQ(sm4_ecb_cipher(ctx, out.data(), data.data(), 40), 1);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 32),
              opensslSm4("SM4-ECB", key, {}, Bytes(data.begin(), data.begin() + 32), true));
    EXPECT_EQ(Bytes(out.begin() + 32, out.end()), Bytes(8, 0xEE));
    // Below one block nothing is processed (the loop bound must not wrap around).
    for (size_t len : {0, 1, 15}) {
        Bytes small(16, 0xEE);
        EXPECT_EQ(sm4_ecb_cipher(ctx, small.data(), data.data(), len), 1);
        EXPECT_EQ(small, Bytes(16, 0xEE)) << len;
    }
    EVP_CIPHER_CTX_free(ctx);
}

TEST(Sm4Records, RegisterOnceAndLeaveOpensslsNamesAlone) {
    const EVP_CIPHER* ecb = ulvex::sm::EVP_sm4_ecb();
    const EVP_CIPHER* cbc = ulvex::sm::EVP_sm4_cbc();
    ASSERT_NE(ecb, nullptr);
    ASSERT_NE(cbc, nullptr);
    // Asking again returns the same pointer, so callers may compare or keep it.
    EXPECT_EQ(ulvex::sm::EVP_sm4_cbc(), cbc);
    EXPECT_EQ(EVP_CIPHER_get_nid(ecb), OBJ_txt2nid("1.2.156.7564596.1"));
    EXPECT_EQ(EVP_CIPHER_get_nid(cbc), OBJ_txt2nid("1.2.156.7564596.2"));
    // OBJ_txt2nid gives NID_undef for an unknown OID, so the equalities above could hold between
    // two undefined values; this rules that out for ECB.
    EXPECT_NE(EVP_CIPHER_get_nid(ecb), NID_undef);
    EXPECT_EQ(EVP_CIPHER_get_block_size(cbc), 16);
    EXPECT_EQ(EVP_CIPHER_get_iv_length(cbc), 16);
    EXPECT_EQ(EVP_CIPHER_get_mode(ecb), EVP_CIPH_ECB_MODE);
    EXPECT_EQ(EVP_CIPHER_get_mode(cbc), EVP_CIPH_CBC_MODE);

    EXPECT_EQ(OpenSSL_add_sm4_cipher(), 1);
    EXPECT_EQ(OBJ_txt2nid("1.2.156.7564596.2"), EVP_CIPHER_get_nid(cbc));  // not registered twice
    // The name must still lead to OpenSSL's own cipher with its built-in NID, showing that adding
    // the project's records has not replaced it.
    const EVP_CIPHER* byName = EVP_get_cipherbyname("SM4-ECB");
    ASSERT_NE(byName, nullptr);
    EXPECT_NE(byName, ecb);
    EXPECT_EQ(EVP_CIPHER_get_nid(byName), NID_sm4_ecb);
}
