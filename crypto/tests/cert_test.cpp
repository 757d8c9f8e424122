// Certificate functions over OpenSSL's objects: public keys, name text and finding by key.
#include <gtest/gtest.h>
#include <openssl/pkcs7.h>

#include "CryptoFixtures.h"
#include "OsslCert.h"
#include "TestRoot.h"

using namespace cryptotest;

namespace {

// Checks that names and public keys are read correctly from DER certificates and that a
// certificate is found by its key in a PKCS#7 bundle. The tests make certificates from a CertSpec
// with fixture keys, call the function and compare with values taken from the same keys. Bundle
// packs certificates into signed data without any signer, and Name runs either name function with
// a chosen buffer size.
Bytes Bundle(const std::vector<Bytes>& certs) {
    PKCS7* p7 = PKCS7_new();
    PKCS7_set_type(p7, NID_pkcs7_signed);
    PKCS7_content_new(p7, NID_pkcs7_data);
    for (const auto& c : certs) {
        const unsigned char* p = c.data();
        X509* x = d2i_X509(nullptr, &p, static_cast<long>(c.size()));
        PKCS7_add_certificate(p7, x);
        X509_free(x);
    }
    // The first call only measures. The second writes and moves its pointer, so it gets a copy.
    Bytes out(static_cast<size_t>(i2d_PKCS7(p7, nullptr)));
    unsigned char* p = out.data();
    i2d_PKCS7(p7, &p);
    PKCS7_free(p7);
    return out;
}

std::string Name(uint32_t (*fn)(const unsigned char*, int, char*, int*), const Bytes& cert, int room,
                 uint32_t* result, int* length) {
    // The fill is not zero, so the text ends early only where the function itself wrote a NUL;
    // without one the 0x7F bytes would show up in the comparison.
    std::string text(static_cast<size_t>(room > 0 ? room : 1), '\x7F');
    *length = room;
    *result = fn(cert.data(), static_cast<int>(cert.size()), text.data(), length);
    return *result == 0 && *length >= 0 ? std::string(text.c_str()) : std::string();
}

}  // namespace

// The parts come out in reverse order of the certificate. A BMPString is turned into UTF-8, a
// serialNumber appears without a label, and IA5String and T61String values come out empty.
TEST(CertName, TextOfSubjectAndIssuer) {
    EVP_PKEY* key = RsaKey(1024);
    struct {
        std::vector<NameEntry> subject;
        const char* text;
    } cases[] = {
        {{{"C", V_ASN1_PRINTABLESTRING, "CN"}, {"O", V_ASN1_UTF8STRING, "Bank"}, {"CN", V_ASN1_UTF8STRING, "Alice"}},
         "cn=Alice,o=Bank,c=CN"},
        {{{"CN", V_ASN1_BMPSTRING, std::string("\x5F\x20\x4E\x09", 4)}}, "cn=\xE5\xBC\xA0\xE4\xB8\x89"},
        {{{"OU", V_ASN1_UTF8STRING, "IT"},
          {"serialNumber", V_ASN1_PRINTABLESTRING, "123"},
          {"L", V_ASN1_UTF8STRING, "Xi'an"},
          {"ST", V_ASN1_UTF8STRING, "SX"}},
         "st=SX,l=Xi'an,123,ou=IT"},
        {{{"CN", V_ASN1_IA5STRING, "x"}, {"O", V_ASN1_T61STRING, "y"}}, "o=,cn="},
    };
    for (const auto& c : cases) {
        CertSpec spec{key, key, c.subject, {{"CN", V_ASN1_UTF8STRING, "Issuer CA"}}};
        Bytes cert = MakeCert(spec);
        uint32_t r;
        int len;
        std::string text = Name(Ossl_ParseCertDN, cert, 100, &r, &len);
        EXPECT_EQ(r, 0u);
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(len, static_cast<int>(text.size()));
        EXPECT_EQ(Name(Ossl_ParseCertIssure, cert, 100, &r, &len), "cn=Issuer CA");
        // The room counts the NUL.
        Name(Ossl_ParseCertDN, cert, static_cast<int>(text.size()) + 1, &r, &len);
        EXPECT_EQ(r, 0u);
        // For the first case the text has 20 characters, so a room of 21 works and 20 is refused.
        Name(Ossl_ParseCertDN, cert, static_cast<int>(text.size()), &r, &len);
        EXPECT_EQ(r, OSSL_E_NOTFOUND);
    }
    CertSpec empty{key, key, {}, {{"CN", V_ASN1_UTF8STRING, "I"}}};
    uint32_t r;
    int len;
    EXPECT_EQ(Name(Ossl_ParseCertDN, MakeCert(empty), 10, &r, &len), "");
    EXPECT_EQ(r, 0u);
    // An empty subject counts as success and is told apart by the length -1.
    EXPECT_EQ(len, -1);
    // Well-formed DER, a sequence holding the integer 1, but no certificate.
    Name(Ossl_ParseCertDN, fromHex("3003020101"), 10, &r, &len);
    EXPECT_EQ(r, OSSL_E_NOTFOUND);
}

TEST(CertKey, ModulusAndKeyBits) {
    EVP_PKEY* rsa = RsaKey(2048);
    Bytes cert = SelfSigned(rsa, "R");
    // A 2048-bit modulus takes 256 bytes, so the buffer has room to spare and nl gives the real
    // length.
    Bytes n(512);
    int nl = 0;
    ASSERT_EQ(Ossl_GetCertPublicKeyN(cert.data(), static_cast<unsigned>(cert.size()), n.data(), &nl), 1);
    EXPECT_EQ(Bytes(n.begin(), n.begin() + nl), RsaModulus(rsa));

    Bytes der(600);
    int dl = static_cast<int>(der.size());
    ASSERT_EQ(Ossl_GetCertPublicKeyBer(cert.data(), static_cast<unsigned>(cert.size()), der.data(), &dl), 1);
    Bytes want(600);
    unsigned char* p = want.data();
    // i2d writes into the 600 bytes first and returns the length, to which the vector is then cut.
    want.resize(static_cast<size_t>(i2d_RSAPublicKey(EVP_PKEY_get0_RSA(rsa), &p)));
    EXPECT_EQ(Bytes(der.begin(), der.begin() + dl), want);
    dl = static_cast<int>(want.size()) - 1;  // one byte short of room
    EXPECT_EQ(Ossl_GetCertPublicKeyBer(cert.data(), static_cast<unsigned>(cert.size()), der.data(), &dl), 0);

    // An SM2 key in a certificate signed with RSA shows that the subject's key type decides the
    // output: the plain point comes back, and asking for a modulus gives 0.
    CertSpec sm{Sm2Key(), rsa, {{"CN", V_ASN1_UTF8STRING, "S"}}, {{"CN", V_ASN1_UTF8STRING, "R"}}};
    Bytes smCert = MakeCert(sm);
    dl = static_cast<int>(der.size());
    ASSERT_EQ(Ossl_GetCertPublicKeyBer(smCert.data(), static_cast<unsigned>(smCert.size()), der.data(), &dl), 1);
    EXPECT_EQ(Bytes(der.begin(), der.begin() + dl), Sm2Point(Sm2Key()));
    EXPECT_EQ(Ossl_GetCertPublicKeyN(smCert.data(), static_cast<unsigned>(smCert.size()), n.data(), &nl), 0);
    EXPECT_EQ(Ossl_GetCertPublicKeyN(der.data(), 10, n.data(), &nl), 0);
    EXPECT_EQ(Ossl_GetCert_PubKey(), 0);
}

TEST(CertFromP7, FindsTheUserCertificateByItsKey) {
    EVP_PKEY* root = RsaKey(1024);
    EVP_PKEY* user = RsaKey(2048);
    Bytes rootCert = SelfSigned(root, "Root");
    CertSpec spec{user, root, {{"CN", V_ASN1_UTF8STRING, "User"}}, {{"CN", V_ASN1_UTF8STRING, "Root"}}};
    Bytes userCert = MakeCert(spec);
    CertSpec smSpec{Sm2Key(), root, {{"CN", V_ASN1_UTF8STRING, "SM"}}, {{"CN", V_ASN1_UTF8STRING, "Root"}}};
    Bytes smCert = MakeCert(smSpec);
    // All three certificates share one bundle, so each match below has to pick the right one among
    // others.
    Bytes bundle = Bundle({rootCert, userCert, smCert});
    Bytes modulus = RsaModulus(user);
    Bytes point = Sm2Point(Sm2Key());
    // Drops the point's leading format byte, because the lookup takes an SM2 key as X and Y alone.
    Bytes xy(point.begin() + 1, point.end());

    auto find = [&](const Bytes& in, const Bytes& key, unsigned room, Bytes* out) {
        out->assign(room, 0);
        // Holds the room on the way in and the certificate's length on the way out; out is cut to
        // it only on success.
        unsigned len = room;
        int r = Ossl_GetCertFromP7(in.data(), static_cast<int>(in.size()), key.data(), static_cast<int>(key.size()),
                                   out->data(), &len);
        if (r == 1) out->resize(len);
        return r;
    };
    Bytes out;
    EXPECT_EQ(find(bundle, modulus, 4096, &out), 1);
    EXPECT_EQ(out, userCert);
    EXPECT_EQ(find(bundle, xy, 4096, &out), 1);
    EXPECT_EQ(out, smCert);
    EXPECT_EQ(find(bundle, Bytes(modulus.begin(), modulus.begin() + 128), 4096, &out), 0);  // 128-byte key length
    EXPECT_EQ(find(bundle, RsaModulus(root), 4096, &out), 0);  // the root is self-signed
    EXPECT_EQ(find(bundle, modulus, static_cast<unsigned>(userCert.size()) - 1, &out), 0);  // no room
    // A single certificate is matched and copied as it is.
    EXPECT_EQ(find(userCert, modulus, 4096, &out), 1);
    EXPECT_EQ(out, userCert);
}
