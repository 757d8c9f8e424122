// PKCS #7 packing with OpenSSL and verification of the bank's signed-content formats.
#include <gtest/gtest.h>
#include <openssl/pkcs7.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>

#include <cstdlib>

#include "CryptoFixtures.h"
#include "OsslBase64.h"
#include "OsslCert.h"
#include "TestRoot.h"
#include "src/BankContent.h"

using namespace cryptotest;
using ulvex_crypto::BankField;
using ulvex_crypto::BankFormat;

namespace {

// Builds bank messages in a binary and a text layout, wraps them in signed PKCS #7 and checks what
// the parser and the verifier accept. BinaryForm and TextForm produce the content, PackP7 and
// Base64 turn it into the string that BankVerify::Verify hands to Ossl_PKCS7_Verify. The layouts
// are signed differently: RsaSign with SHA-1 over binary content, TextFormSignature over text
// content. The fixture publishes its CA through environment variables, which belong to the whole
// process, so SetUp and TearDown must stay paired.
Bytes Str(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Appends the low 32 bits of v, highest byte first: 0x125 becomes 00 00 01 25.
void PutBe32(Bytes& b, size_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<unsigned char>(v >> s));
}

// Each item is a tag byte, four filler bytes, a four-byte length and the value, so a value starts
// 9 bytes into its item. The item tagged 0x23 sits between the other two here, whereas TextForm
// puts it last.
Bytes BinaryForm(const std::string& text, const std::string& unused, const std::string& second, int delta = 0) {
    Bytes items;
    const std::pair<unsigned char, const std::string*> parts[] = {{0x21, &text}, {0x23, &unused}, {0x22, &second}};
    for (const auto& [tag, value] : parts) {
        items.push_back(tag);
        items.insert(items.end(), {0xAA, 0xBB, 0xCC, 0xDD});
        PutBe32(items, value->size());
        items.insert(items.end(), value->begin(), value->end());
    }
    Bytes out = {0x11, 0, 0, 0, 0};
    // A negative delta wraps as size_t, but the unsigned sum wraps back: 32 item bytes with delta
    // -1 give 31. Only the outer length is falsified; the items stay correct.
    PutBe32(out, items.size() + static_cast<size_t>(delta));
    out.insert(out.end(), items.begin(), items.end());
    return out;
}

// Zero-pads to ten digits, so 7 becomes "0000000007". The fixed width is what keeps each text
// header at 12 characters: two for the tag, ten for the length.
std::string Dec10(size_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%010zu", v);
    return buf;
}

Bytes TextForm(const std::string& text, const std::string& second, const std::string& unused, int delta = 0) {
    std::string items = "21" + Dec10(text.size()) + text + "22" + Dec10(second.size()) + second + "23" +
                        Dec10(unused.size()) + unused;
    return Str("11" + Dec10(items.size() + static_cast<size_t>(delta)) + items);
}

// Empty content is passed on as a null pointer, which makes the message detached. An empty result
// means that the sizing call failed.
Bytes PackP7(const Bytes& cert, const Bytes& sig, const Bytes& content) {
    int len = 0;
    // With no output buffer this call only reports the size in len; the second call then writes
    // into a buffer of that size.
    if (!Ossl_PackP7(cert.data(), static_cast<unsigned>(cert.size()), sig.data(), static_cast<int>(sig.size()),
                     nullptr, &len, content.empty() ? nullptr : content.data(),
                     static_cast<unsigned>(content.size())))
        return {};
    Bytes out(static_cast<size_t>(len));
    Ossl_PackP7(cert.data(), static_cast<unsigned>(cert.size()), sig.data(), static_cast<int>(sig.size()), out.data(),
                &len, content.empty() ? nullptr : content.data(), static_cast<unsigned>(content.size()));
    return out;
}

std::string Base64(const Bytes& der) {
    // Base64 needs about 4 characters for 3 bytes, so twice the input leaves spare room, and the 8
    // extra cover very short input. The string is cut to the reported length afterwards.
    std::string text(der.size() * 2 + 8, '\0');
    unsigned n = 0;
    Ossl_Base64Encode(der.data(), static_cast<int>(der.size()), text.data(), &n);
    text.resize(n);
    return text;
}

// Text-form signature: the raw RSA operation over a block ending in H(content) || H(second).
Bytes TextFormSignature(EVP_PKEY* key, const Bytes& content, const std::string& second) {
    // The block must be exactly as long as the modulus because no padding is applied, which ties
    // this helper to 1024-bit keys. Bytes 88 to 107 take the hash of the content and bytes 108 to
    // 127 the hash of the second field.
    Bytes block(128, 0x5A);
    // A zero top byte keeps the block numerically below the modulus; the raw RSA operation rejects
    // a larger number.
    block[0] = 0;
    SHA1(content.data(), content.size(), block.data() + 128 - 40);
    SHA1(reinterpret_cast<const unsigned char*>(second.data()), second.size(), block.data() + 128 - 20);
    Bytes sig(128);
    RSA_private_encrypt(128, block.data(), sig.data(), const_cast<RSA*>(EVP_PKEY_get0_RSA(key)), RSA_NO_PADDING);
    return sig;
}

// A CA trusted through SSL_CERT_FILE and a signer it issued.
class BankVerify : public ::testing::Test {
protected:
    void SetUp() override {
        ca = RsaKey(2048);
        // TextFormSignature works on 128-byte blocks, so the signer has to stay at 1024 bits.
        signer = RsaKey(1024);
        CertSpec caSpec{ca, ca, {{"CN", V_ASN1_UTF8STRING, "Bank Root"}}, {{"CN", V_ASN1_UTF8STRING, "Bank Root"}}};
        caSpec.ca = true;
        caCert = MakeCert(caSpec);
        CertSpec userSpec{signer, ca, {{"CN", V_ASN1_UTF8STRING, "Bank Server"}},
                          {{"CN", V_ASN1_UTF8STRING, "Bank Root"}}, {0x81, 0x02}};
        signerCert = MakeCert(userSpec);
        ulvex::test::writeFile(root.path() + "/ca.pem", CertPem(caCert));
        // The directory is left empty, so that SSL_CERT_DIR adds no trusted certificates to those
        // in the file.
        ulvex::test::makeDirs(root.path() + "/certs");
        Trust(root.path() + "/ca.pem");
    }
    // Later tests in the same process would otherwise inherit paths that belong to this test.
    void TearDown() override {
        unsetenv("SSL_CERT_FILE");
        unsetenv("SSL_CERT_DIR");
    }
    // Replaces the trusted file for the verifications that follow; a test may call it again to
    // change the root halfway through.
    void Trust(const std::string& file) {
        setenv("SSL_CERT_FILE", file.c_str(), 1);
        setenv("SSL_CERT_DIR", (root.path() + "/certs").c_str(), 1);
    }
    // The lengths go in as capacity and come back as the size of the value. Each buffer has one
    // byte more than the stated room, for the terminating zero, and the 0xEE fill shows whether
    // that zero was really written. The output strings are set only when the result is 1.
    int Verify(const std::string& b64, std::string* text = nullptr, std::string* second = nullptr, int room = 256) {
        std::vector<unsigned char> t(static_cast<size_t>(room) + 1, 0xEE), s(static_cast<size_t>(room) + 1, 0xEE);
        int tl = room, sl = room;
        int r = Ossl_PKCS7_Verify(b64.c_str(), t.data(), &tl, s.data(), &sl);
        if (r == 1 && text) *text = std::string(reinterpret_cast<char*>(t.data()), static_cast<size_t>(tl));
        if (r == 1 && second) *second = std::string(reinterpret_cast<char*>(s.data()), static_cast<size_t>(sl));
        if (r == 1) {
            EXPECT_EQ(t[static_cast<size_t>(tl)], 0);
            EXPECT_EQ(s[static_cast<size_t>(sl)], 0);
        }
        return r;
    }

    ulvex::test::TestRoot root;
    EVP_PKEY* ca = nullptr;
    EVP_PKEY* signer = nullptr;
    Bytes caCert, signerCert;
};

}  // namespace

TEST(BankContent, FormsAndTheirLengths) {
    struct {
        Bytes content;
        BankFormat form;
        const char* text;
        const char* second;
    } cases[] = {
        {BinaryForm("pay 100", "x", "ref-1"), BankFormat::Binary, "pay 100", "ref-1"},
        {BinaryForm("", "", ""), BankFormat::Binary, "", ""},
        {BinaryForm("pay", "x", "r", 1), BankFormat::None, "", ""},
        {BinaryForm("pay", "x", "r", -1), BankFormat::None, "", ""},
        {TextForm("pay 100", "ref-1", "zz"), BankFormat::Text, "pay 100", "ref-1"},
        {TextForm("pay", "r", "", 1), BankFormat::None, "", ""},  // outer length one too large
        {TextForm("pay", "r", "", -1), BankFormat::None, "", ""},
        {Str("11000000001"), BankFormat::None, "", ""},
        {Str("1100000000x2"), BankFormat::None, "", ""},
        {fromHex("1100000000"), BankFormat::None, "", ""},
        {fromHex("30"), BankFormat::None, "", ""},
    };
    // Where a delta is given the items themselves are intact, so only the outer length can cause
    // the refusal. The hand-written inputs are headers cut short, a non-digit inside a length and
    // a foreign first byte.
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const auto& c = cases[i];
        BankField t, s;
        EXPECT_EQ(ulvex_crypto::ParseBankContent(c.content.data(), c.content.size(), &t, &s), c.form) << i;
        if (c.form != BankFormat::None) {
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(t.data), t.length), c.text);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.data), s.length), c.second);
        }
    }
    // An inner length that runs past the end, and items out of order.
    Bytes b = BinaryForm("abc", "d", "e");
    // Offset 17 is the last length byte of the first item: 9 bytes of outer header, then 8 into
    // the item. The length grows from 3 to 127 in a message of 41 bytes.
    b[9 + 8] = 0x7F;
    BankField t, s;
    EXPECT_EQ(ulvex_crypto::ParseBankContent(b.data(), b.size(), &t, &s), BankFormat::None);
    Bytes swapped = TextForm("a", "b", "c");
    // The first item starts at 12 and takes 12 + 1 characters, so the second starts at 25.
    // Exchanging the tags gives 22 before 21, while both lengths, being 1, still fit.
    std::swap(swapped[12], swapped[12 + 12 + 1]);
    std::swap(swapped[13], swapped[13 + 12 + 1]);
    EXPECT_EQ(ulvex_crypto::ParseBankContent(swapped.data(), swapped.size(), &t, &s), BankFormat::None);
}

TEST_F(BankVerify, PackP7AttachedAndDetachedVerifyWithTheOpensslProgram) {
    Bytes content = Str("content to be signed");
    Bytes sig = RsaSign(signer, EVP_sha1(), content);
    Bytes attached = PackP7(signerCert, sig, content);
    Bytes detached = PackP7(signerCert, sig, {});
    ASSERT_FALSE(attached.empty());
    ASSERT_FALSE(detached.empty());
    // d2i_PKCS7 moves the pointer it is given, so it gets a separate one.
    const unsigned char* p = detached.data();
    PKCS7* p7 = d2i_PKCS7(nullptr, &p, static_cast<long>(detached.size()));
    ASSERT_NE(p7, nullptr);
    EXPECT_TRUE(PKCS7_get_detached(p7));
    PKCS7_free(p7);

    const std::string d = root.path();
    WriteBytes(d + "/a.p7", attached);
    WriteBytes(d + "/d.p7", detached);
    WriteBytes(d + "/content", content);
    std::string out;
    EXPECT_EQ(RunOpenssl({"cms", "-verify", "-inform", "DER", "-in", d + "/a.p7", "-CAfile", d + "/ca.pem", "-out",
                          d + "/a.out"},
                         &out),
              0)
        << out;
    // A detached message carries no content, so the program needs the signed bytes from a file.
    EXPECT_EQ(RunOpenssl({"cms", "-verify", "-inform", "DER", "-in", d + "/d.p7", "-CAfile", d + "/ca.pem",
                          "-content", d + "/content", "-out", d + "/d.out"},
                         &out),
              0)
        << out;
    // An empty SEQUENCE is valid DER but no certificate, so packing must fail.
    EXPECT_EQ(Ossl_PackP7(fromHex("3000").data(), 2, sig.data(), 128, nullptr, nullptr, nullptr, 0), 0);
}

TEST_F(BankVerify, BinaryAndTextFormsVerify) {
    Bytes binary = BinaryForm("transfer 100.00 to 6222", "unused", "serial-42");
    std::string text, second;
    // Binary content carries an ordinary SHA-1 with RSA signature over all of its bytes, headers
    // included.
    EXPECT_EQ(Verify(Base64(PackP7(signerCert, RsaSign(signer, EVP_sha1(), binary), binary)), &text, &second), 1);
    EXPECT_EQ(text, "transfer 100.00 to 6222");
    EXPECT_EQ(second, "serial-42");

    Bytes textForm = TextForm("login 2026", "nonce-7", "");
    // The second field is hashed on its own as well, so the value given to the signature must
    // equal the one inside the content.
    EXPECT_EQ(Verify(Base64(PackP7(signerCert, TextFormSignature(signer, textForm, "nonce-7"), textForm)), &text,
                     &second),
              1);
    EXPECT_EQ(text, "login 2026");
    EXPECT_EQ(second, "nonce-7");
}

TEST_F(BankVerify, RefusesWhatDoesNotHold) {
    Bytes binary = BinaryForm("pay", "u", "s");
    Bytes sig = RsaSign(signer, EVP_sha1(), binary);
    Bytes tampered = binary;
    // The first value starts at offset 18, so this turns "pay" into "pax". The layout still
    // parses, and the signature is what no longer matches.
    tampered[20] ^= 1;
    EXPECT_EQ(Verify(Base64(PackP7(signerCert, sig, tampered))), 0);
    Bytes textForm = TextForm("pay", "s", "", 1);  // outer length one too large
    EXPECT_EQ(Verify(Base64(PackP7(signerCert, TextFormSignature(signer, textForm, "s"), textForm))), 0);
    Bytes plain = Str("not a bank format");
    // The signature does match this content; the refusal comes from its layout.
    EXPECT_EQ(Verify(Base64(PackP7(signerCert, RsaSign(signer, EVP_sha1(), plain), plain))), 0);
    EXPECT_EQ(Verify(Base64(PackP7(signerCert, sig, {}))), 0);  // detached: no content to check
    EXPECT_EQ(Verify(Base64(PackP7(signerCert, sig, binary)), nullptr, nullptr, 2), 0);  // no room for "pay"
    // An empty string gives -1, unlike the other refusals here, which give 0.
    EXPECT_EQ(Verify(""), -1);
    EXPECT_EQ(Verify("@@@@"), 0);
    // Well-formed DER, a SEQUENCE holding one INTEGER, but not a PKCS #7 structure.
    EXPECT_EQ(Verify(Base64(fromHex("3003020101"))), 0);

    // A signer that no trusted certificate vouches for is refused, whatever the depth.
    std::string good = Base64(PackP7(signerCert, sig, binary));
    // Succeeding first shows that the later refusal is due to the changed root alone. It also
    // requires the trust file to be consulted afresh, not remembered from this call.
    EXPECT_EQ(Verify(good), 1);
    ulvex::test::writeFile(root.path() + "/other.pem", CertPem(SelfSigned(RsaKey(1024), "Someone else")));
    Trust(root.path() + "/other.pem");
    EXPECT_EQ(Verify(good), 0);
}
