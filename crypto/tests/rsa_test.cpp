// RSA on raw numbers and the private-key blob, checked against OpenSSL's own RSA.
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/rsa.h>

#include <cstring>

#include "CryptoFixtures.h"
#include "OsslRsa.h"

using namespace cryptotest;

namespace {

// Checks RSA operations that take bare big-endian numbers, and a private-key blob of nine equal
// slots, against OpenSSL. Raw takes a key apart into the numbers the first tests pass in, while
// SlotLen and SlotBn read the blob back so that its values can be compared or loaded into a new
// RSA object. The blob tests write a key, reorder its primes with Ossl_CriterionPrivateKey and
// then prove the result by using it.
struct RawKey {
    Bytes n, e, d;
};

RawKey Raw(EVP_PKEY* key) {
    RawKey k;
    const char* names[] = {OSSL_PKEY_PARAM_RSA_N, OSSL_PKEY_PARAM_RSA_E, OSSL_PKEY_PARAM_RSA_D};
    Bytes* outs[] = {&k.n, &k.e, &k.d};
    for (int i = 0; i < 3; ++i) {
        // Starting from null makes OpenSSL allocate the number, which is then ours to free.
        BIGNUM* bn = nullptr;
        EVP_PKEY_get_bn_param(key, names[i], &bn);
        // BN_bn2bin drops leading zero bytes, so d may come out shorter than the modulus. Callers
        // must pass on the real sizes and not assume 128.
        outs[i]->resize(static_cast<size_t>(BN_num_bytes(bn)));
        BN_bn2bin(bn, outs[i]->data());
        BN_free(bn);
    }
    return k;
}

// The lengths are 32-bit integers in the machine's byte order, packed into slot 0: the length of
// slot i is at byte 4 * i, after the four magic bytes.
uint32_t SlotLen(const Bytes& blob, int i) {
    uint32_t v;
    std::memcpy(&v, blob.data() + 4 * i, 4);
    return v;
}

// Slot size follows from the blob size, 1152 / 9 = 128 for a 1024-bit key. The value is big-endian
// and starts at the beginning of its slot. The caller owns the returned number.
BIGNUM* SlotBn(const Bytes& blob, int i) {
    size_t k = blob.size() / 9;
    return BN_bin2bn(blob.data() + k * i, static_cast<int>(SlotLen(blob, i)), nullptr);
}

}  // namespace

TEST(RsaCrypt, PublicAndPrivateOperationsAgreeWithOpenSSL) {
    EVP_PKEY* key = RsaKey(1024);
    RawKey k = Raw(key);
    const int n = static_cast<int>(k.n.size()), e = static_cast<int>(k.e.size()), d = static_cast<int>(k.d.size());

    // PKCS #1 v1.5 signing with n and d only, opened with OpenSSL's public key.
    Bytes msg(117, 0x5A), sig(128), back(128);
    // The message has the largest size that fits, since PKCS #1 v1.5 padding takes at least 11 of
    // the 128 bytes.
    ASSERT_EQ(Ossl_RsaPrivate_crypt(k.n.data(), n, k.d.data(), d, msg.data(), 117, sig.data(), 1), 128);
    EXPECT_EQ(RSA_public_decrypt(128, sig.data(), back.data(), const_cast<RSA*>(EVP_PKEY_get0_RSA(key)), RSA_PKCS1_PADDING), 117);
    EXPECT_EQ(Bytes(back.begin(), back.begin() + 117), msg);
    // Public decrypt direction (bit 31) gives the message back.
    Bytes opened(128);
    EXPECT_EQ(Ossl_RsaPublic_crypt(k.n.data(), n, k.e.data(), e, sig.data(), 128, opened.data(),
                                   static_cast<int>(OSSL_RSA_MODE_DECRYPT | 1)),
              117);
    EXPECT_EQ(Bytes(opened.begin(), opened.begin() + 117), msg);

    // 117 bytes is the PKCS #1 limit of a 1024-bit key.
    Bytes big(118, 1), out(128);
    // 118 + 11 is 129, one byte more than the modulus.
    EXPECT_EQ(Ossl_RsaPublic_crypt(k.n.data(), n, k.e.data(), e, big.data(), 118, out.data(), 1), -1);
    // Mode 0 is the raw operation on a whole-modulus input; raw private decrypt undoes it.
    Bytes raw(128, 0x11), enc(128), dec(128);
    // The input starts with 0x11 while a 1024-bit modulus has its top bit set, so the number is
    // below the modulus, as the raw operation requires.
    ASSERT_EQ(Ossl_RsaPublic_crypt(k.n.data(), n, k.e.data(), e, raw.data(), 128, enc.data(), 0), 128);
    ASSERT_EQ(Ossl_RsaPrivate_crypt(k.n.data(), n, k.d.data(), d, enc.data(), 128, dec.data(),
                                    static_cast<int>(OSSL_RSA_MODE_DECRYPT)),
              128);
    EXPECT_EQ(dec, raw);
    // The decorated twin does the same public operation.
    Bytes enc2(128);
    EXPECT_EQ(SSL_RsaPublic_crypt(k.n.data(), n, k.e.data(), e, raw.data(), 128, enc2.data(), 0), 128);
    EXPECT_EQ(enc2, enc);
    // SSLv23 padding is gone from this OpenSSL: nothing is selected.
    EXPECT_EQ(Ossl_RsaPublic_crypt(k.n.data(), n, k.e.data(), e, msg.data(), 10, out.data(), 2), -1);
}

TEST(RsaCrypt, PublicKeyDerRoundTrip) {
    EVP_PKEY* key = RsaKey(2048);
    Bytes openssl(600);
    unsigned char* p = openssl.data();
    // i2d_RSAPublicKey advances p, and its return value is the encoded size to which the oversized
    // buffer is cut.
    openssl.resize(static_cast<size_t>(i2d_RSAPublicKey(EVP_PKEY_get0_RSA(key), &p)));

    Bytes n(300), e(8);
    int nl = 0, el = 0;
    ASSERT_EQ(Ossl_RsaPublic_d2i(openssl.data(), static_cast<unsigned>(openssl.size()), n.data(), &nl, e.data(), &el), 1);
    n.resize(static_cast<size_t>(nl));
    e.resize(static_cast<size_t>(el));
    // The modulus has its top bit set, so its DER INTEGER begins with an extra 00. Decoding has to
    // drop that byte, and encoding has to put it back for the comparison below to hold.
    EXPECT_EQ(n, RsaModulus(key));
    EXPECT_EQ(e, fromHex("010001"));

    Bytes der(600);
    int dl = 0;
    ASSERT_EQ(Ossl_RsaPublic_i2d(n.data(), nl, e.data(), el, der.data(), &dl), 1);
    der.resize(static_cast<size_t>(dl));
    EXPECT_EQ(der, openssl);

    Bytes junk = fromHex("3003020101");
    // The SEQUENCE holds a single INTEGER, so there is no exponent to read.
    EXPECT_EQ(Ossl_RsaPublic_d2i(junk.data(), 5, n.data(), &nl, e.data(), &el), 0);
}

TEST(RsaBlob, LayoutOfA2048BitKey) {
    EVP_PKEY* key = RsaKey(2048);
    Bytes der = RsaPrivateDer(key);
    // The 0xEE fill makes bytes that were not written recognisable.
    Bytes blob(9 * 256, 0xEE);
    unsigned len = 0;
    ASSERT_EQ(Ossl_RsaPrivate_d2me(der.data(), static_cast<unsigned>(der.size()), blob.data(), &len), 1);
    EXPECT_EQ(len, 2304u);
    EXPECT_EQ(Bytes(blob.begin(), blob.begin() + 4), fromHex("4D452039"));
    EXPECT_EQ(SlotLen(blob, 1), 256u);
    EXPECT_EQ(Bytes(blob.begin() + 256, blob.begin() + 512), RsaModulus(key));
    EXPECT_EQ(SlotLen(blob, 2), 3u);
    EXPECT_EQ(Bytes(blob.begin() + 512, blob.begin() + 515), fromHex("010001"));
    EXPECT_EQ(blob[515], 0xEE);  // rest of the slot not written
    // These are the primes and the CRT values, each at most half the modulus size. A value with
    // leading zero bytes is shorter, hence no exact length.
    for (int i = 4; i <= 8; ++i) EXPECT_LE(SlotLen(blob, i), 128u) << i;

    Bytes bad = fromHex("300602010002010");
    EXPECT_EQ(Ossl_RsaPrivate_d2me(bad.data(), static_cast<unsigned>(bad.size()), blob.data(), &len), 0);
}

TEST(RsaBlob, CriterionPutsTheLargerPrimeFirstWithAValidCoefficient) {
    EVP_PKEY* key = RsaKey(1024);
    const RSA* rsa = EVP_PKEY_get0_RSA(key);
    const BIGNUM *n, *e, *d, *p, *q, *dp, *dq, *qinv;
    RSA_get0_key(rsa, &n, &e, &d);
    RSA_get0_factors(rsa, &p, &q);
    RSA_get0_crt_params(rsa, &dp, &dq, &qinv);
    // OpenSSL does not promise which prime is larger, so the exponents are picked along with their
    // primes.
    const BIGNUM* big = BN_cmp(p, q) > 0 ? p : q;
    const BIGNUM* small = big == p ? q : p;
    const BIGNUM* dBig = big == p ? dp : dq;
    const BIGNUM* dSmall = big == p ? dq : dp;

    // A key written with the smaller prime first (a valid PKCS #1 key in that order).
    BN_CTX* ctx = BN_CTX_new();
    RSA* swapped = RSA_new();
    // The coefficient is the inverse of the second prime modulo the first, so it depends on their
    // order. With 5 before 11 it is 11^-1 mod 5 = 1; with 11 before 5 it is 5^-1 mod 11 = 9.
    // Exchanging the primes alone would therefore leave an invalid key.
    BIGNUM* coef = BN_mod_inverse(nullptr, big, small, ctx);
    // The set0 calls take ownership, so numbers still owned by the original key are duplicated;
    // coef is new and can be handed over as it is.
    RSA_set0_key(swapped, BN_dup(n), BN_dup(e), BN_dup(d));
    RSA_set0_factors(swapped, BN_dup(small), BN_dup(big));
    RSA_set0_crt_params(swapped, BN_dup(dSmall), BN_dup(dBig), coef);
    ASSERT_EQ(RSA_check_key(swapped), 1);
    Bytes blob(9 * 128);
    unsigned len = 0;
    X_RsaPrivate_d2me(swapped, blob.data(), &len);
    RSA_free(swapped);
    Bytes before = blob;
    ASSERT_EQ(Ossl_CriterionPrivateKey(blob.data(), len), 1);
    ASSERT_NE(blob, before);

    // Load the normalised blob into an OpenSSL key and use its CRT path.
    RSA* loaded = RSA_new();
    RSA_set0_key(loaded, SlotBn(blob, 1), SlotBn(blob, 2), SlotBn(blob, 3));
    BIGNUM* lp = SlotBn(blob, 4);
    // lp belongs to loaded after the next call, and is freed with it.
    EXPECT_EQ(BN_cmp(lp, big), 0);
    RSA_set0_factors(loaded, lp, SlotBn(blob, 5));
    RSA_set0_crt_params(loaded, SlotBn(blob, 6), SlotBn(blob, 7), SlotBn(blob, 8));
    // RSA_check_key also tests the CRT values, so a coefficient left over from the old order would
    // fail here.
    EXPECT_EQ(RSA_check_key(loaded), 1);
    Bytes msg(20, 0x42), sig(128), back(128);
    ASSERT_EQ(RSA_private_encrypt(20, msg.data(), sig.data(), loaded, RSA_PKCS1_PADDING), 128);
    EXPECT_EQ(RSA_public_decrypt(128, sig.data(), back.data(), const_cast<RSA*>(rsa), RSA_PKCS1_PADDING), 20);
    EXPECT_EQ(Bytes(back.begin(), back.begin() + 20), msg);
    RSA_free(loaded);
    BN_CTX_free(ctx);

    // A blob already in order, and one without the magic, stay byte for byte the same.
    Bytes again = blob;
    Ossl_CriterionPrivateKey(again.data(), len);
    EXPECT_EQ(again, blob);
    Bytes nomagic = before;
    // The copy still has the smaller prime first, so it would be reordered if the magic were not
    // looked at.
    nomagic[0] = 0;
    Bytes copy = nomagic;
    Ossl_CriterionPrivateKey(copy.data(), len);
    EXPECT_EQ(copy, nomagic);
}

TEST(RsaBlob, LittleEndianEvenLength) {
    struct {
        const char* be;
        const char* le;
    } cases[] = {{"010203", "03020100"}, {"0102", "0201"}, {"FF", "FF00"}};
    for (const auto& c : cases) {
        Bytes in = fromHex(c.be);
        BIGNUM* bn = BN_bin2bn(in.data(), static_cast<int>(in.size()), nullptr);
        unsigned char out[8];
        // The bytes are reversed and an odd count is filled up with a zero at the end, the most
        // significant side, so the value is unchanged: FF becomes FF 00.
        int len = X_BN_bn2lend(bn, out);
        EXPECT_EQ(toHex(out, static_cast<size_t>(len)), c.le);
        BN_free(bn);
    }
}
