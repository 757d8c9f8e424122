// The small ciphers: the DES engine against published vectors and OpenSSL, the initialisation-data
// decryption, the column mixing and CRC-16/ARC.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include "Crc16.h"
#include "ICUDes.h"
#include "KeyPeer.h"
#include "MatrixCrypt.h"
#include "UlvexStatus.h"
#include "platform/Settings.h"

using namespace tokentest;

namespace {
// Gives an independent reference result. With pad off, the input must be a multiple of 8 bytes;
// with it on, up to one more block is written, which the 16 spare bytes cover.
Bytes OsslEcb(const EVP_CIPHER* cipher, const Bytes& key, const Bytes& in, bool encrypt, bool pad) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(ctx, cipher, nullptr, key.data(), nullptr, encrypt ? 1 : 0);
    EVP_CIPHER_CTX_set_padding(ctx, pad ? 1 : 0);
    Bytes out(in.size() + 16);
    int n = 0, m = 0;
    EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size()));
    EVP_CipherFinal_ex(ctx, out.data() + n, &m);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<size_t>(n + m));
    return out;
}
}  // namespace

TEST(IcuDes, PublishedSingleDesVectors) {
    struct Case {
        const char *key, *plain, *cipher;
    } cases[] = {
        {"133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405"},
        {"0123456789ABCDEF", "4E6F772069732074", "3FA40E8A984D4815"},
    };
    // Decrypting the result back to the plaintext checks the reverse direction with the same
    // vectors.
    for (const Case& c : cases) {
        Bytes k = fromHex(c.key), p = fromHex(c.plain), out(8), back(8);
        CICUDes::DES_DEA(p.data(), k.data(), out.data());
        EXPECT_EQ(toHex(out), c.cipher);
        CICUDes::DES_UDEA(out.data(), k.data(), back.data());
        EXPECT_EQ(back, p);
    }
}

TEST(IcuDes, TripleDesMatchesOpenSsl) {
    // The key halves differ on purpose: with equal halves, encrypt-decrypt-encrypt collapses to
    // single DES and a wrong middle step would go unnoticed.
    Bytes key = fromHex("0123456789ABCDEFFEDCBA9876543210"), block = fromHex("1122334455667788"), out(8), back(8);
    CICUDes::DES_3DEA(block.data(), key.data(), out.data());
    EXPECT_EQ(out, OsslEcb(EVP_des_ede_ecb(), key, block, true, false));
    CICUDes::DES_3UDEA(out.data(), key.data(), back.data());
    EXPECT_EQ(back, block);
}

TEST(IcuDes, InitialisationDataDecryptsAndChecksItsPadding) {
    // QELB_3DesDec takes no key argument, so the test has to encrypt under the same setting the
    // decryption uses.
    Bytes key = ulvex::settings::getBytes("TOKEN_INITDATA_KEY");
    Bytes pin = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    Bytes enc = OsslEcb(EVP_des_ede_ecb(), key, pin, true, true);
    // Nine digits are padded with seven bytes of 07 to 16. Decryption must strip them and report
    // 9.
    ASSERT_EQ(enc.size(), 16u);
    unsigned int length = 0;
    Bytes work = enc;
    ASSERT_EQ(CICUDes::QELB_3DesDec(work.data(), 16, work.data(), &length), 0u);
    EXPECT_EQ(Bytes(work.begin(), work.begin() + length), pin);

    // A block whose last byte does not decrypt to a padding value is refused.
    Bytes bad = OsslEcb(EVP_des_ede_ecb(), key, fromHex("00112233445566FF"), true, false);
    EXPECT_EQ(CICUDes::QELB_3DesDec(bad.data(), 8, bad.data(), &length), Ulvex::ULVEX_E_BADARG);
    // Twelve bytes is not a whole number of 8-byte blocks and must be refused.
    Bytes odd(12);
    EXPECT_EQ(CICUDes::QELB_3DesDec(odd.data(), 12, odd.data(), &length), Ulvex::ULVEX_E_BADARG);
}

// The mixing is the AES column step. For D4D4D4D5 the first byte is 2*D4 ^ 3*D4 ^ D4 ^ D5 = B3 ^
// 67 ^ D4 ^ D5 = D5. Four equal bytes stay unchanged, as the 01010101 case shows.
TEST(MatrixCrypt, ColumnMixingKnownAnswers) {
    struct Case {
        const char *in, *out;
    } cases[] = {{"DB135345", "8E4DA1BC"}, {"F20A225C", "9FDC589D"}, {"01010101", "01010101"}, {"D4D4D4D5", "D5D5D7D6"}};
    for (const Case& c : cases) {
        Bytes b = fromHex(c.in);
        CMatrixCrypt::GMix_Column(b.data());
        EXPECT_EQ(toHex(b), c.out);
    }
}

// The four terms add up to 0x234, and the cast keeps the low byte, 0x34: the sum wraps modulo 256.
// Each term uses a different pair of key bytes, so a mixed-up key index changes the result.
TEST(MatrixCrypt, DecodedByteIsTheKeyedSumOfTheMixedColumn) {
    Bytes key = fromHex("0001020304050607"), four = fromHex("DB135345");
    // Mixed: 8E 4D A1 BC; (3^8E^5) + (7^4D^0) + (4^A1^2) + (6^BC^1) = 88 + 4A + A7 + BB.
    EXPECT_EQ(CMatrixCrypt::DecryptByte(four.data(), key.data()), static_cast<unsigned char>(0x88 + 0x4A + 0xA7 + 0xBB));
}

TEST(Crc16, ArcCheckValue) {
    const unsigned char text[] = "123456789";
    // The length of 9 leaves out the literal's terminating zero. An empty input returns the
    // starting value, 0.
    EXPECT_EQ(UlvexCrc16(text, 9), 0xBB3D);
    EXPECT_EQ(UlvexCrc16(text, 0), 0);
}
