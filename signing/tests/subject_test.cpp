// The requested subject: splitting it, matching it against certificate names, and choosing a
// certificate by the MD5 of its public key (certificates and digests made with OpenSSL here).
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

#include "GMUsbKeyCommonEx.h"

namespace {

TEST(RequestedSubject, SplitsIntoCnOuAndO) {
    struct Case {
        const char* text;
        const char* cn;
        const char* ou;
        const char* o;
    } cases[] = {
        {"CN=a,O=b,OU=c", "a", "c", "b"},
        {"ou=c,cn=a,o=b", "a", "c", "b"},
        {"cn=alice", "alice", "", ""},
        {"CN=x,cn=y", "y", "", ""},          // lower-case key first
        {"Cn=a,O=b", "Cn=a,O=b", "", ""},    // mixed case is no key: the whole text is the CN
        {"1234567890#$0010", "1234567890#$0010", "", ""},
        {"CN=a, OU=c, O=b", "a", "c", "b"},  // values run to the comma, blank included
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Left uninitialised on purpose of the check: an absent part compares equal to "" only if
        // the function writes its NUL. The call passes no sizes, so these arrays must be as large
        // as the function assumes.
        char cn[1024], ou[256], o[256];
        CGMUsbKeyCommonEx::X_ParseQELBDN(c.text, cn, ou, o);
        EXPECT_STREQ(cn, c.cn);
        EXPECT_STREQ(ou, c.ou);
        EXPECT_STREQ(o, c.o);
    }
}

// The OU keeps 255 bytes, which with the NUL fill its 256-byte array. The CN stops at 1022, one
// byte before its 1024-byte array would force it to.
TEST(RequestedSubject, ValuesAreCutToTheirAreas) {
    const std::string cn(3000, 'n'), ou(400, 'u');
    char outCn[1024], outOu[256], outO[256];
    CGMUsbKeyCommonEx::X_ParseQELBDN(("CN=" + cn + ",OU=" + ou).c_str(), outCn, outOu, outO);
    EXPECT_EQ(std::string(outCn).size(), 1022u);
    EXPECT_EQ(std::string(outOu).size(), 255u);
}

// An empty requested part is not compared. With all three given each must be equal, so "a" does
// not match "CN=ab", although it would as the substring that suffices for a CN given alone.
TEST(RequestedSubject, MatchesCertificateNames) {
    struct Case {
        const char* dn;
        const char* cn;
        const char* o;
        const char* ou;
        bool match;
    } cases[] = {
        {"CN=a, OU=c, O=b", "a", "b", "c", true},
        {"cn=a,ou=c,o=b", "a", "b", "c", true},
        {"CN=ab, OU=c, O=b", "a", "b", "c", false},  // all three given: exact values
        {"CN=a, OU=c, O=bank", "a", "b", "c", false},
        {"CN=a, O=b", "a", "b", "c", false},         // no OU part
        {"cn=x,ou=unit,o=org", "", "org", "unit", true},
        {"cn=x,ou=unit,o=org", "", "org", "other", false},
        {"cn=1234567890#$0010,o=Bank", "1234567890#$0010", "", "", true},
        {"cn=1234567890#$0010,o=Bank", "567890#$00", "", "", true},  // a CN alone is a substring
        {"cn=1234567890#$0010,o=Bank", "1234567890#$0000", "", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dn);
        // The O comes before the OU here, while X_ParseQELBDN hands out the OU before the O. Both
        // are plain strings, so the compiler does not catch a swap.
        EXPECT_EQ(CGMUsbKeyCommonEx::MatchDN(c.dn, c.cn, c.o, c.ou), c.match);
    }
}

// A self-signed certificate for a fresh key and the hex MD5 of its subjectPublicKey bits.
struct Cert {
    std::vector<unsigned char> der;
    std::string md5;
    explicit Cert(const char* algorithm) {
        const bool sm2 = std::string(algorithm) == "SM2";
        // The RSA size travels through variable arguments and is read as a size_t, so a plain int
        // literal would have the wrong width.
        EVP_PKEY* key = sm2 ? EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2")
                            : EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t(2048));
        X509* x = X509_new();
        // X.509 counts versions from zero, so 2 means version 3.
        X509_set_version(x, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(x), 7);
        X509_gmtime_adj(X509_getm_notBefore(x), 0);
        X509_gmtime_adj(X509_getm_notAfter(x), 3600);
        X509_NAME_add_entry_by_txt(X509_get_subject_name(x), "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("md5 test"), -1, -1, 0);
        X509_set_issuer_name(x, X509_get_subject_name(x));
        X509_set_pubkey(x, key);
        // Signing comes after every field is set, because the signature covers them all. SM2 keys
        // are paired with SM3, RSA with SHA-256.
        X509_sign(x, key, sm2 ? EVP_sm3() : EVP_sha256());
        // A null pointer makes i2d_X509 allocate the buffer, which OPENSSL_free then releases.
        unsigned char* p = nullptr;
        const int n = i2d_X509(x, &p);
        der.assign(p, p + n);
        OPENSSL_free(p);
        // The digest covers only the contents of the bit string, not the algorithm identifier
        // around it. The pointer belongs to the certificate, so it must be used before X509_free.
        const ASN1_BIT_STRING* bits = X509_get0_pubkey_bitstr(x);
        unsigned char digest[16];
        unsigned length = 0;
        EVP_Digest(bits->data, static_cast<size_t>(bits->length), digest, &length, EVP_md5(), nullptr);
        static const char hex[] = "0123456789abcdef";
        // High nibble first: 0xA5 adds "a5", and sixteen bytes give 32 lower-case digits.
        for (unsigned char b : digest) md5 += {hex[b >> 4], hex[b & 15]};
        X509_free(x);
        EVP_PKEY_free(key);
    }
};

TEST(RequestedSubject, PublicKeyMd5ChoosesTheCertificate) {
    for (const char* algorithm : {"RSA", "SM2"}) {
        SCOPED_TRACE(algorithm);
        // Both certificates have the same subject and serial number but fresh keys, so a digest
        // mix-up cannot be hidden by a name match.
        const Cert cert(algorithm), other(algorithm);
        auto match = [&](const std::string& md5) {
            return CGMUsbKeyCommonEx::CompareCertPubKeyMD5(cert.der.data(), uint32_t(cert.der.size()), md5.c_str());
        };
        std::string upper = cert.md5;
        // The cast to unsigned char matters because toupper is undefined for negative values other
        // than EOF.
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        EXPECT_TRUE(match(cert.md5));
        EXPECT_TRUE(match(upper));
        EXPECT_TRUE(match(cert.md5 + "x"));                  // 33 characters still name 16 bytes
        // Two digits make a byte: 31 characters hold 15 whole bytes and 34 hold 17, and neither is
        // accepted as a 16-byte digest.
        EXPECT_FALSE(match(cert.md5.substr(0, 31)));
        EXPECT_FALSE(match(cert.md5 + "xy"));
        EXPECT_FALSE(match(other.md5));
    }
}

}  // namespace
