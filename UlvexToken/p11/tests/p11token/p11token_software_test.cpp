// The P11_TOKEN_ entries that need no key: the function table, mechanisms, software digests,
// Base64, PKCS #7 packing and software RSA recovery, checked against OpenSSL.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "P11Token.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Index 0 holds the version and each function sits at a fixed index after it. The positions
// checked are spread over the table, so an entry added or dropped between them shifts the later
// ones and is noticed.
TEST(P11TokenTable, VersionEntriesInOrderAndTwoNulls) {
    uint64_t address = 0;
    ASSERT_EQ(UlvexPT_GetFunctionList(&address), 0u);
    const uint64_t* table = reinterpret_cast<const uint64_t*>(address);
    EXPECT_EQ(table[0], 0x03010001u);
    EXPECT_EQ(table[1], reinterpret_cast<uint64_t>(&P11_TOKEN_ContextInit));
    EXPECT_EQ(table[3], reinterpret_cast<uint64_t>(&P11_TOKEN_GetSlotList));
    EXPECT_EQ(table[14], reinterpret_cast<uint64_t>(&P11_TOKEN_GetAttribute));
    EXPECT_EQ(table[18], reinterpret_cast<uint64_t>(&P11_TOKEN_ReadObjcet));
    EXPECT_EQ(table[23], reinterpret_cast<uint64_t>(&P11_TOKEN_FindObjects));
    EXPECT_EQ(table[36], reinterpret_cast<uint64_t>(&P11_TOKEN_Sign));
    EXPECT_EQ(table[37], reinterpret_cast<uint64_t>(&P11_TOKEN_Verify));
    EXPECT_EQ(table[45], reinterpret_cast<uint64_t>(&P11_TOKEN_ManTokenParam));
    EXPECT_EQ(table[48], reinterpret_cast<uint64_t>(&P11_TOKEN_WaitEvent));
    EXPECT_EQ(table[51], reinterpret_cast<uint64_t>(&P11_TOKEN_Sign_QELB));
    // The last function is at index 51, and the two zeros after it close the table.
    EXPECT_EQ(table[52], 0u);
    EXPECT_EQ(table[53], 0u);
}

// The count works both ways: with a null list it returns the number of mechanisms, otherwise it
// gives the room in the list and must be at least 33.
TEST(P11TokenMechanisms, ListBoundsAndOrder) {
    uint64_t count = 0;
    ASSERT_EQ(P11_TOKEN_GetMechanismList(0, nullptr, &count), 0u);
    EXPECT_EQ(count, 33u);
    uint64_t types[33] = {};
    // One entry too few must be refused with nothing written. The array starts as zeros and the
    // real first type is 0x1040, so a zero in front proves it.
    count = 32;
    EXPECT_EQ(P11_TOKEN_GetMechanismList(0, types, &count), 0xE0110004u);
    EXPECT_EQ(types[0], 0u);
    count = 33;
    ASSERT_EQ(P11_TOKEN_GetMechanismList(0, types, &count), 0u);
    EXPECT_EQ(types[0], 0x1040u);
    EXPECT_EQ(types[9], 0x80130000u);
    EXPECT_EQ(types[32], 0x270u);
}

// The three values returned are the smallest key size, the largest key size and the PKCS #11
// flags. SHA-256 (0x250) uses no key, so its range is 0 to 0 and its only flag is 0x400, digest.
TEST(P11TokenMechanisms, InfoOfKnownAndUnknownTypes) {
    struct Case {
        uint64_t type, min, max, flags;
    } cases[] = {{0x1041, 256, 256, 0x2B00}, {0x0, 1024, 2048, 0x10001}, {0x131, 192, 192, 0x8000},
                 {0x80120001, 16, 16, 0x300}, {0x250, 0, 0, 0x400}};
    for (const Case& c : cases) {
        uint64_t info[3] = {};
        ASSERT_EQ(P11_TOKEN_GetMechanismInfo(0, c.type, info), 0u) << std::hex << c.type;
        EXPECT_EQ(info[0], c.min);
        EXPECT_EQ(info[1], c.max);
        EXPECT_EQ(info[2], c.flags);
    }
    // The sevens are markers: an unknown type must return its error and leave the caller's values
    // alone.
    uint64_t untouched[3] = {7, 7, 7};
    EXPECT_EQ(P11_TOKEN_GetMechanismInfo(0, 0x3, untouched), 0xE0110050u);
    EXPECT_EQ(untouched[0], 7u);
}

TEST(P11TokenMechanisms, DecryptIsNotOffered) {
    EXPECT_EQ(P11_TOKEN_Decrypt(), 0xE0110003u);
    EXPECT_EQ(P11_TOKEN_DecryptUpdate(), 0xE0110003u);
    EXPECT_EQ(P11_TOKEN_DecryptFinal(), 0xE0110003u);
}

// The buffer is made for the largest digest and then cut to the length OpenSSL reports, so results
// compare equal only when their lengths match too.
Bytes OpenSslDigest(const EVP_MD* md, const std::string& data) {
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned n = 0;
    EVP_Digest(data.data(), data.size(), out.data(), &n, md, nullptr);
    out.resize(n);
    return out;
}

TEST(P11TokenDigest, EqualsOpenSslOneShotAndInPieces) {
    struct Case {
        uint64_t mechanism;
        const EVP_MD* md;
    } cases[] = {{0x210, EVP_md5()}, {0x220, EVP_sha1()}, {0x250, EVP_sha256()}, {0x260, EVP_sha384()},
                 {0x270, EVP_sha512()}};
    // The pieces of 300 and 700 bytes are no whole number of hash blocks (300 is 4 times 64 plus
    // 44), so the update has to carry a remainder from one call to the next.
    const std::string data(1000, 'q');
    for (const Case& c : cases) {
        const Bytes expected = OpenSslDigest(c.md, data);
        OSSL_DIGEST_CTX* ctx = nullptr;
        ASSERT_EQ(P11_TOKEN_DigestInit(0, &ctx, c.mechanism), 0u);
        uint8_t out[64];
        // The length is the room on entry and the digest size on return, so it is set again before
        // each final call.
        uint64_t length = sizeof out;
        ASSERT_EQ(P11_TOKEN_Digest(0, ctx, (uint8_t*)data.data(), (uint32_t)data.size(), out, &length), 0u);
        EXPECT_EQ(Bytes(out, out + length), expected) << std::hex << c.mechanism;

        ASSERT_EQ(P11_TOKEN_DigestInit(0, &ctx, c.mechanism), 0u);
        P11_TOKEN_DigestUpdate(0, ctx, (uint8_t*)data.data(), 300);
        P11_TOKEN_DigestUpdate(0, ctx, (uint8_t*)data.data() + 300, 700);
        length = sizeof out;
        ASSERT_EQ(P11_TOKEN_DigestFinal(0, ctx, out, &length), 0u);
        EXPECT_EQ(Bytes(out, out + length), expected);
    }
    OSSL_DIGEST_CTX* ctx = nullptr;
    // The code for an unsupported mechanism is 0x70, the plain PKCS #11 value for an invalid
    // mechanism, not one of the 0xE011 codes.
    EXPECT_EQ(P11_TOKEN_DigestInit(0, &ctx, 0x230), 0x70u);
}

// SHA-256 gives 32 bytes and the buffer has 16. The call fails, but length returns the 32 bytes
// needed, so a caller can retry with enough room.
TEST(P11TokenDigest, ShortOutputIsAnError) {
    OSSL_DIGEST_CTX* ctx = nullptr;
    ASSERT_EQ(P11_TOKEN_DigestInit(0, &ctx, 0x250), 0u);
    uint8_t out[16];
    uint64_t length = sizeof out;
    EXPECT_EQ(P11_TOKEN_Digest(0, ctx, (uint8_t*)"abc", 3, out, &length), 0xE0110055u);
    EXPECT_EQ(length, 32u);
}

TEST(P11TokenBase64, RoundTripBoundsAndMalformedInput) {
    Bytes data(100);
    // The values wrap at 256, so element 37 is 259 - 256 = 3 and the data covers a wide spread of
    // byte values.
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7);
    std::string text(200, '\0');
    uint64_t length = text.size();
    ASSERT_EQ(P11_TOKEN_Base64Encode(data.data(), data.size(), &text[0], &length), 0u);
    // The returned length counts the text alone, including its line feeds.
    text.resize(length);
    // OpenSSL's own coder gives the same text, with its line feeds.
    std::string expected(200, '\0');
    const int n = EVP_EncodeBlock((unsigned char*)&expected[0], data.data(), (int)data.size());
    expected.resize(n);
    // EVP_EncodeBlock writes no line feeds, so they are added after every 64 characters; the step
    // is 65 because each insertion moves the rest by one. 100 bytes give 136 characters in lines
    // of 64, 64 and 8, and with three line feeds the text is 139 long.
    for (size_t at = 64; at < expected.size(); at += 65) expected.insert(at, "\n");
    expected += "\n";
    EXPECT_EQ(text, expected);

    uint8_t back[100];
    uint64_t backLength = sizeof back;
    ASSERT_EQ(P11_TOKEN_Base64Decode(&text[0], text.size(), back, &backLength), 0u);
    EXPECT_EQ(Bytes(back, back + backLength), data);

    // In both directions a short buffer gives 0xE0110055 and the length comes back as the size
    // needed: 139 for the text here, 100 for the data below.
    char small[10];
    uint64_t smallLength = sizeof small;
    EXPECT_EQ(P11_TOKEN_Base64Encode(data.data(), data.size(), small, &smallLength), 0xE0110055u);
    EXPECT_EQ(smallLength, text.size());
    backLength = 50;
    EXPECT_EQ(P11_TOKEN_Base64Decode(&text[0], text.size(), back, &backLength), 0xE0110055u);
    EXPECT_EQ(backLength, 100u);

    // The asterisk is outside the Base64 alphabet. Passing 8 leaves out the terminating zero, so
    // the asterisk alone causes the error.
    char bad[] = "QUJD*EVG";
    backLength = sizeof back;
    EXPECT_EQ(P11_TOKEN_Base64Decode(bad, 8, back, &backLength), 0xE0110001u);
}

// Owns a fresh key for one test and supplies it in the forms the tests need: big-endian numbers,
// the library's public blob, and signatures made by OpenSSL.
struct RsaKey {
    EVP_PKEY* key = nullptr;
    // 1024 bits make a modulus of 128 bytes, well within the blob's 256-byte modulus field.
    RsaKey() { key = EVP_RSA_gen(1024); }
    ~RsaKey() { EVP_PKEY_free(key); }
    // The bytes are big-endian without leading zeros, so the usual exponent 65537 comes out as the
    // three bytes 1, 0, 1.
    Bytes bn(const char* name) const {
        BIGNUM* v = nullptr;
        EVP_PKEY_get_bn_param(key, name, &v);
        Bytes out(BN_num_bytes(v));
        BN_bn2bin(v, out.data());
        BN_free(v);
        return out;
    }
    // The public blob: modulus length at 4, exponent length at 8, modulus at 256, exponent at 512.
    Bytes blob() const {
        // The blob starts as zeros and each number is placed at the front of its field, so the
        // lengths are needed to find its end. They are stored in the machine's own byte order.
        // Here the modulus fills 256 to 383 and the exponent 512 to 514.
        Bytes b(768);
        const Bytes n = bn("n"), e = bn("e");
        const uint32_t nl = n.size(), el = e.size();
        std::memcpy(&b[4], &nl, 4);
        std::memcpy(&b[8], &el, 4);
        std::memcpy(&b[256], n.data(), nl);
        std::memcpy(&b[512], e.data(), el);
        return b;
    }
    // No digest is set on the context, so the data goes into the PKCS #1 padding as it is, without
    // a hash or algorithm identifier. That is why recovery can return exactly these bytes.
    Bytes sign(const Bytes& data) const {
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
        EVP_PKEY_sign_init(ctx);
        EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
        size_t n = 0;
        // With a null output the call only reports the largest signature size; the second call
        // signs and sets n to the real length.
        EVP_PKEY_sign(ctx, nullptr, &n, data.data(), data.size());
        Bytes out(n);
        EVP_PKEY_sign(ctx, out.data(), &n, data.data(), data.size());
        EVP_PKEY_CTX_free(ctx);
        out.resize(n);
        return out;
    }
};

TEST(P11TokenVerifyRecover, SoftwareRecoversWhatOpenSslSigned) {
    RsaKey rsa;
    Bytes blob = rsa.blob();
    const Bytes data = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    Bytes signature = rsa.sign(data);
    uint8_t out[256];
    uint64_t length = sizeof out;
    ASSERT_EQ(P11_TOKEN_VerifyRecover(0, 0, blob.data(), signature.data(), signature.size(), out, &length), 0u);
    EXPECT_EQ(Bytes(out, out + length), data);

    // One flipped bit changes the whole recovered block, so its padding no longer fits and the
    // call fails instead of returning wrong data.
    signature[5] ^= 1;
    length = sizeof out;
    EXPECT_EQ(P11_TOKEN_VerifyRecover(0, 0, blob.data(), signature.data(), signature.size(), out, &length),
              0xE0110051u);
    // A null blob gets a code of its own, different from the 0xE0110051 of a bad signature or
    // blob.
    EXPECT_EQ(P11_TOKEN_VerifyRecover(0, 0, nullptr, signature.data(), signature.size(), out, &length), 0xE0110003u);
    // A blob claiming a modulus longer than its field is refused, not read past.
    const uint32_t tooLong = 300;
    // The modulus field runs from 256 to 512, so 300 bytes would reach into the exponent.
    std::memcpy(&blob[4], &tooLong, 4);
    EXPECT_EQ(P11_TOKEN_VerifyRecover(0, 0, blob.data(), signature.data(), signature.size(), out, &length),
              0xE0110051u);
}

TEST(P11TokenPkcs7, PacksASignedDataThatOpenSslReads) {
    RsaKey rsa;
    X509* cert = X509_new();
    // Version numbers in X.509 are stored from zero, so 2 means version 3.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 7);
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_ASC, (const unsigned char*)"p11", -1, -1, 0);
    // Issuer and subject are the same and the certificate is signed with its own key, so the test
    // needs no other authority.
    X509_set_issuer_name(cert, X509_get_subject_name(cert));
    X509_set_pubkey(cert, rsa.key);
    X509_sign(cert, rsa.key, EVP_sha1());
    unsigned char* der = nullptr;
    // Given a null pointer, i2d_X509 allocates the encoding itself, so it is copied and then
    // released with OPENSSL_free.
    const int derLength = i2d_X509(cert, &der);
    Bytes certDer(der, der + derLength);
    OPENSSL_free(der);
    X509_free(cert);

    Bytes content = {'h', 'e', 'l', 'l', 'o'};
    // The signature covers the bare 20-byte SHA-1 digest of the same five bytes that are passed as
    // content.
    Bytes signature = rsa.sign(OpenSslDigest(EVP_sha1(), "hello"));
    uint64_t needed = 0;
    // A null output asks only for the size, which the next two calls use: one byte less must fail,
    // exactly that size must succeed.
    ASSERT_EQ(P11_TOKEN_SignPKCS7(certDer.data(), certDer.size(), signature.data(), signature.size(), content.data(),
                                  content.size(), nullptr, &needed),
              0u);
    ASSERT_GT(needed, 0u);
    Bytes out(needed);
    uint64_t small = needed - 1;
    EXPECT_EQ(P11_TOKEN_SignPKCS7(certDer.data(), certDer.size(), signature.data(), signature.size(), content.data(),
                                  content.size(), out.data(), &small),
              0xE0110055u);
    uint64_t length = out.size();
    ASSERT_EQ(P11_TOKEN_SignPKCS7(certDer.data(), certDer.size(), signature.data(), signature.size(), content.data(),
                                  content.size(), out.data(), &length),
              0u);
    // d2i_PKCS7 moves the pointer it is given past the bytes it read, so it gets a separate one.
    const unsigned char* p = out.data();
    PKCS7* p7 = d2i_PKCS7(nullptr, &p, (long)length);
    ASSERT_NE(p7, nullptr);
    EXPECT_TRUE(PKCS7_type_is_signed(p7));
    PKCS7_free(p7);

    uint8_t junk[4] = {1, 2, 3, 4};
    // The certificate is parsed even when only the size is asked for, so four bytes that are no
    // certificate fail although the output is null.
    EXPECT_EQ(P11_TOKEN_SignPKCS7(junk, 4, signature.data(), signature.size(), nullptr, 0, nullptr, &length),
              0xE011FFFFu);
}

}  // namespace
