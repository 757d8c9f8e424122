// The CBC MACs, SM4 decryption and Base64 against OpenSSL's own ciphers and encoder.
#include <gtest/gtest.h>

#include "CryptoFixtures.h"
#include "OsslBase64.h"
#include "OsslMac.h"

using namespace cryptotest;

namespace {

// Runs a cipher over the whole input with a zero IV. Without padding the input must be a multiple
// of 16 bytes, and the last block of a CBC encryption is then the CBC-MAC. The SM4 test also
// passes an ECB cipher, which takes no IV.
Bytes Cbc(const EVP_CIPHER* c, const Bytes& key, const Bytes& in, bool enc, bool padding) {
    Bytes iv(16, 0), out(in.size() + 32);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(ctx, c, nullptr, key.data(), iv.data(), enc);
    // Goes after the init that sets up the context and before any data.
    EVP_CIPHER_CTX_set_padding(ctx, padding);
    int n1 = 0, n2 = 0;
    EVP_CipherUpdate(ctx, out.data(), &n1, in.data(), static_cast<int>(in.size()));
    EVP_CipherFinal_ex(ctx, out.data() + n1, &n2);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<size_t>(n1 + n2));
    return out;
}

}  // namespace

TEST(QelbMac, PadsToTheNextBlockAndKeepsFourBytes) {
    Bytes key32(32, 0x4B), key16(16, 0x6B);
    struct {
        int type;
        const EVP_CIPHER* cipher;
        const Bytes* key;
    } ciphers[] = {{25, EVP_aes_256_cbc(), &key32}, {26, EVP_sm4_cbc(), &key16}};
    for (const auto& c : ciphers) {
        for (unsigned length : {0u, 15u, 16u, 31u}) {
            Bytes data(length, 0x3C);
            Bytes padded = data;
            // One 0x80 byte and then zeros up to the block edge. The 0x80 is added even to full
            // blocks, so 15 bytes become 16 but 16 bytes become 32.
            padded.push_back(0x80);
            while (padded.size() % 16) padded.push_back(0);
            EXPECT_EQ(padded.size(), length == 15 ? 16u : length == 16 ? 32u : padded.size());
            Bytes ct = Cbc(c.cipher, *c.key, padded, true, false);
            Bytes out(length + 16);
            unsigned outLength = 0;
            // These MAC functions return 0 for success and 1 for failure, the reverse of the
            // digest functions.
            ASSERT_EQ(QELB_Mac(c.key->data(), data.data(), length, out.data(), &outLength, c.type), 0);
            EXPECT_EQ(outLength, 4u);
            // The MAC is the first four bytes of the last ciphertext block, not the last four.
            EXPECT_EQ(Bytes(out.begin(), out.begin() + 4), Bytes(ct.end() - 16, ct.end() - 12)) << c.type << "/" << length;
        }
    }
    Bytes out(32);
    unsigned outLength = 0;
    // Type 27 is refused here although Decrypt_SM4 accepts it.
    EXPECT_EQ(QELB_Mac(key16.data(), key16.data(), 16, out.data(), &outLength, 27), 1);
    EXPECT_EQ(QELB_Mac(key16.data(), key16.data(), 16, out.data(), &outLength, 1), 1);
}

TEST(QelbMac, Companions) {
    unsigned char buf[32] = {1, 2, 3};
    unsigned len = 3;
    // Pads in place and raises len from 3 to 16, so the buffer must have room beyond the data.
    EXPECT_EQ(MAC_padding(buf, &len), 0);
    EXPECT_EQ(len, 16u);
    EXPECT_EQ(toHex(buf, 16), "01020380000000000000000000000000");
    Bytes a(16, 0xF0), b(16, 0x0F), x(16);
    Mac_Xor(a.data(), b.data(), x.data());
    EXPECT_EQ(x, Bytes(16, 0xFF));
    Bytes key(16, 7), out(32);
    unsigned outLength = 0;
    // Sixteen bytes in give sixteen out, so no padding is added. That is why the 15-byte input
    // below is refused.
    EXPECT_EQ(Mac_Encrypt(key.data(), a.data(), 16, out.data(), &outLength, EVP_aes_128_cbc()), 0);
    EXPECT_EQ(outLength, 16u);
    EXPECT_EQ(Mac_Encrypt(key.data(), a.data(), 15, out.data(), &outLength, EVP_aes_128_cbc()), 1);
    EXPECT_EQ(Mac_Encrypt(key.data(), a.data(), 16, out.data(), &outLength, nullptr), 1);
}

TEST(DecryptSm4, BothModesWithAndWithoutPadding) {
    Bytes key = fromHex("0123456789ABCDEFFEDCBA9876543210"), data(37, 0x77);
    struct {
        unsigned type;
        const EVP_CIPHER* cipher;
    } modes[] = {{26, EVP_sm4_cbc()}, {27, EVP_sm4_ecb()}};
    for (const auto& m : modes) {
        // The 37 bytes are padded to 48. The zero IV used here must also be the one Decrypt_SM4
        // uses, or the first CBC block would not match.
        Bytes ct = Cbc(m.cipher, key, data, true, true);
        Bytes out(ct.size() + 16);
        unsigned n = 0;
        ASSERT_EQ(Decrypt_SM4(key.data(), ct.data(), static_cast<unsigned>(ct.size()), out.data(), &n, m.type, true), 0);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + n), data);
        ASSERT_EQ(Decrypt_SM4(key.data(), ct.data(), static_cast<unsigned>(ct.size()), out.data(), &n, m.type, false), 0);
        EXPECT_EQ(n, ct.size());  // padding kept
        Bytes wrong(16, 0);
        // The wrong key shows up only through bad padding in the last block. Key and data are
        // fixed, so the outcome is the same on each run.
        EXPECT_EQ(Decrypt_SM4(wrong.data(), ct.data(), static_cast<unsigned>(ct.size()), out.data(), &n, m.type, true), 1);
    }
    unsigned n = 0;
    Bytes out(32);
    EXPECT_EQ(Decrypt_SM4(key.data(), key.data(), 16, out.data(), &n, 25, false), 1);
}

TEST(Base64, LinesAndLengths) {
    struct {
        size_t length;
        // Each 48 input bytes give 64 characters and a newline, and a shorter last line is filled
        // to a multiple of four. So 49 bytes give 65 + 4 + 1 = 70.
        unsigned textLength;
    } cases[] = {{0, 0}, {1, 5}, {3, 5}, {47, 65}, {48, 65}, {49, 70}, {96, 130}};
    for (const auto& c : cases) {
        Bytes data(c.length);
        for (size_t i = 0; i < c.length; ++i) data[i] = static_cast<unsigned char>(i * 13);
        std::string text(c.length * 2 + 8, '\0');
        // A non-zero start shows that the length is written even for empty input.
        unsigned n = 99;
        EXPECT_EQ(Ossl_Base64Encode(data.data(), static_cast<int>(c.length), text.data(), &n), 0);
        EXPECT_EQ(n, c.textLength) << c.length;
        text.resize(n);
        if (n) {
            EXPECT_EQ(text.back(), '\n');
        }
        if (c.length == 48) {
            EXPECT_EQ(text.find('\n'), 64u);
        }
        Bytes back(c.length + 4);
        int m = -1;
        ASSERT_EQ(Ossl_Base64Decode(text.data(), static_cast<int>(n), back.data(), &m), 1);
        EXPECT_EQ(Bytes(back.begin(), back.begin() + m), data);
    }
    Bytes out(16);
    int m = 0;
    // The decoder skips the line break and needs none at the end: 4 + 1 + 4 characters give six
    // bytes.
    EXPECT_EQ(Ossl_Base64Decode("QUJD\nREVG", 9, out.data(), &m), 1);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + m), fromHex("414243444546"));
    EXPECT_EQ(Ossl_Base64Decode("QU*D", 4, out.data(), &m), 0);
    // Data after a padding sign is refused.
    EXPECT_EQ(Ossl_Base64Decode("QUJD=EFG", 8, out.data(), &m), 0);
}

TEST(Base64, FileDataInPiecesEqualsOneGo) {
    Bytes data(120000);
    // The shifted term changes the pattern from one 256-byte run to the next, so pieces that are
    // swapped or repeated would show.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 31 + (i >> 8));
    std::string one(170000, '\0'), pieces(170000, '\0');
    // Starts at 7 to show that Ossl_Base64_P7_FileData adds to the length it is given. The text
    // still begins at the start of the buffer: 2500 lines of 65 characters make 162500, and n2
    // ends at 162507.
    unsigned n1 = 0, n2 = 7;
    Ossl_Base64Encode(data.data(), static_cast<int>(data.size()), one.data(), &n1);
    Ossl_Base64_P7_FileData(data.data(), static_cast<int>(data.size()), pieces.data(), &n2);
    EXPECT_EQ(n2, n1 + 7);
    EXPECT_EQ(one.substr(0, n1), pieces.substr(0, n1));
}
