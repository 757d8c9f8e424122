// The certificate texts the tools app shows: the distinguished-name text in its limits, and the
// subject, issuer and validity properties, in a fixed time zone.
#include <gtest/gtest.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "FixedTimeZone.h"
#include "iOSCertificationUtils.h"

namespace {

// For a BMPString the value must already be UTF-16BE, as bmp returns it.
struct Entry {
    int nid;
    int type;  // V_ASN1_*: the value's bytes are stored as they are
    std::string value;
};

// UTF-16BE bytes of a UTF-8 text of the Basic Multilingual Plane.
std::string bmp(const std::string& utf8) {
    ASN1_STRING* s = ASN1_STRING_new();
    // The mask allows BMPString alone; with a wider one OpenSSL could pick a smaller type for
    // plain ASCII text. As s is not null, the call fills that string instead of allocating
    // another.
    ASN1_mbstring_copy(&s, reinterpret_cast<const unsigned char*>(utf8.data()), static_cast<int>(utf8.size()),
                       MBSTRING_UTF8, B_ASN1_BMPSTRING);
    // The length is passed because the bytes may hold zeros: "a" becomes 00 61.
    std::string bytes(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)), static_cast<size_t>(ASN1_STRING_length(s)));
    ASN1_STRING_free(s);
    return bytes;
}

X509_NAME* name(const std::vector<Entry>& entries) {
    X509_NAME* n = X509_NAME_new();
    // Location -1 appends and set 0 opens a new relative name for each entry, so the certificate
    // keeps the order of the vector, on which the expected texts depend.
    for (const auto& e : entries)
        X509_NAME_add_entry_by_NID(n, e.nid, e.type, reinterpret_cast<const unsigned char*>(e.value.data()),
                                   static_cast<int>(e.value.size()), -1, 0);
    return n;
}

// Stores the text unchecked, which lets a test put a malformed date into a certificate. The set1
// calls copy t, so it is freed here, and a later call replaces the earlier date.
void setTime(X509* x, bool notBefore, int type, const char* text) {
    ASN1_TIME* t = ASN1_STRING_type_new(type);
    ASN1_STRING_set(t, text, static_cast<int>(std::strlen(text)));
    notBefore ? X509_set1_notBefore(x, t) : X509_set1_notAfter(x, t);
    ASN1_STRING_free(t);
}

// Owns the certificate. The setters copy both names, so the constructor frees its own; its two
// dates are defaults that a test can replace through setTime.
struct Cert {
    explicit Cert(const std::vector<Entry>& subject, const std::vector<Entry>& issuer = {}) : x(X509_new()) {
        X509_NAME* s = name(subject);
        X509_NAME* i = name(issuer);
        X509_set_subject_name(x, s);
        X509_set_issuer_name(x, i);
        X509_NAME_free(s);
        X509_NAME_free(i);
        setTime(x, true, V_ASN1_UTCTIME, "240101000000Z");
        setTime(x, false, V_ASN1_UTCTIME, "250101000000Z");
    }
    ~Cert() { X509_free(x); }
    X509* x;
};

constexpr int P = V_ASN1_PRINTABLESTRING;
constexpr int U8 = V_ASN1_UTF8STRING;
constexpr int B = V_ASN1_BMPSTRING;

}  // namespace

TEST(CertDn, TextOfTheSubject) {
    // "é" takes two bytes in UTF-8, so 128 of them make 256 bytes, the most a BMPString value may
    // have.
    std::string e128;
    for (int i = 0; i < 128; i++) e128 += "é";
    const struct {
        const char* name;
        std::vector<Entry> subject;
        // Null where only the length is compared: 3 bytes of "cn=" and the 256 of the value.
        const char* expected;
    } cases[] = {
        {"entries in their order", {{NID_countryName, P, "CN"}, {NID_organizationName, P, "Bank"}, {NID_commonName, P, "Holder"}},
         "c=CN,o=Bank,cn=Holder"},
        {"every prefix",
         {{NID_commonName, U8, "a"}, {NID_organizationalUnitName, U8, "b"}, {NID_organizationName, U8, "c"},
          {NID_countryName, P, "d"}, {NID_localityName, U8, "e"}, {NID_stateOrProvinceName, U8, "f"}, {NID_title, U8, "g"}},
         "cn=a,ou=b,o=c,c=d,l=e,s=f,t=g"},
        {"other attribute: value alone", {{NID_serialNumber, P, "123"}, {NID_commonName, U8, "x"}}, "123,cn=x"},
        {"BMPString to UTF-8", {{NID_commonName, B, bmp("张三")}, {NID_organizationName, U8, "银行"}}, "cn=张三,o=银行"},
        {"IA5String left out", {{NID_countryName, P, "CN"}, {NID_pkcs9_emailAddress, V_ASN1_IA5STRING, "a@b"}, {NID_commonName, P, "X"}},
         "c=CN,cn=X"},
        {"last value left out keeps its prefix", {{NID_countryName, P, "CN"}, {NID_commonName, V_ASN1_T61STRING, "T"}}, "c=CN,cn="},
        {"no entries", {}, ""},
        {"BMPString of 256 UTF-8 bytes", {{NID_commonName, B, bmp(e128)}}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Cert cert(c.subject);
        // Starts non-empty so that the subject without entries shows that out is really
        // overwritten with "".
        std::string out = "unchanged";
        EXPECT_EQ(iOSCertificationUtils::getCertDN(out, cert.x), 0);
        if (c.expected) EXPECT_EQ(out, c.expected);
        else EXPECT_EQ(out.size(), 3u + 256u);
    }
}

TEST(CertDn, LimitsLeaveTheTextUnchanged) {
    std::string e129;
    for (int i = 0; i < 129; i++) e129 += "é";
    // With "cn=", 1021 and 1022 letters land on either side of the limit. Each "ou=abcdefgh," adds
    // 12 bytes, so the 86th entry reaches 1032 and stops the loop. The 258 bytes of the BMPString
    // fail by their own limit, although the whole text would be far below 1024.
    const struct {
        const char* name;
        std::vector<Entry> subject;
        int result;
    } cases[] = {
        {"text of 1024 bytes", {{NID_commonName, U8, std::string(1021, 'a')}}, 0},
        {"text of 1025 bytes", {{NID_commonName, U8, std::string(1022, 'a')}}, 1},
        {"many entries past 1024 bytes", std::vector<Entry>(120, Entry{NID_organizationalUnitName, U8, "abcdefgh"}), 1},
        {"BMPString of 258 UTF-8 bytes", {{NID_commonName, B, bmp(e129)}}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Cert cert(c.subject);
        std::string out = "unchanged";
        EXPECT_EQ(iOSCertificationUtils::getCertDN(out, cert.x), c.result);
        if (c.result) EXPECT_EQ(out, "unchanged");
        else EXPECT_EQ(out.size(), 1024u);
    }
}

namespace {
// China Standard Time, without daylight saving: a fixed zone for the date texts.
class CertPropertiesTest : public testing::Test {
    // POSIX rules count the offset westwards, so -8 means eight hours ahead of UTC.
    FixedTimeZone m_zone{"CST-8"};
};
}  // namespace

TEST_F(CertPropertiesTest, SubjectIssuerAndDatesInLocalTime) {
    const struct {
        const char* name;
        // The first issuer lists its organisation ahead of its common name, so the choice must go
        // by attribute and not by position.
        std::vector<Entry> subject, issuer;
        const char *subjectText, *issuerText;
    } cases[] = {
        {"common names", {{NID_commonName, P, "Holder"}}, {{NID_organizationName, P, "Org"}, {NID_commonName, P, "Test CA"}},
         "Holder", "Test CA"},
        {"issuer without a common name", {{NID_commonName, B, bmp("张三")}}, {{NID_organizationName, U8, "银行"}}, "张三", "银行"},
        {"subject without a common name", {{NID_organizationName, P, "Org"}}, {{NID_countryName, P, "CN"}}, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Cert cert(c.subject, c.issuer);
        // 12:00 at +0800 is 04:00 UTC, and the fixture's zone brings it back to 12:00.
        setTime(cert.x, true, V_ASN1_GENERALIZEDTIME, "20240229120000+0800");
        // Year 49 reads as 2049; eight hours on from its last second is 07:59:59 on the first day
        // of 2050.
        setTime(cert.x, false, V_ASN1_UTCTIME, "491231235959Z");
        CertProperties p;
        EXPECT_EQ(iOSCertificationUtils::parseX509Cert(cert.x, p), 0);
        EXPECT_EQ(p[kCertAttrSubject], c.subjectText);
        EXPECT_EQ(p[kCertAttrIssuer], c.issuerText);
        EXPECT_EQ(p[kCertAttrNotBefore], "2024-02-29 12:00:00");
        EXPECT_EQ(p[kCertAttrNotAfter], "2050-01-01 07:59:59");
    }
}

TEST_F(CertPropertiesTest, MalformedDateShowsTimeZeroAndLongNamesAreCut) {
    std::string longName;
    for (int i = 0; i < 400; i++) longName += "张";  // 1200 bytes
    Cert cert({{NID_commonName, U8, longName}}, {{NID_commonName, U8, "CA"}});
    // Fails at the first character, which is no digit, so ASN1_TIME_get returns 0 and the zone
    // shows that as 08:00.
    setTime(cert.x, true, V_ASN1_UTCTIME, "not a time");
    CertProperties p;
    iOSCertificationUtils::parseX509Cert(cert.x, p);
    EXPECT_EQ(p[kCertAttrNotBefore], "1970-01-01 08:00:00");
    // 1023 is a multiple of 3, so the cut falls between characters and 341 of them remain.
    EXPECT_EQ(p[kCertAttrSubject].size(), 1023u - 1023u % 3);  // whole characters only
    EXPECT_EQ(p[kCertAttrSubject], longName.substr(0, 1023 - 1023 % 3));

    const time_t t = 0;
    EXPECT_EQ(iOSCertificationUtils::dateInFormat(&t, "%Y"), "1970");
    // A result that does not fit comes back empty, not shortened.
    EXPECT_EQ(iOSCertificationUtils::dateInFormat(&t, std::string(100, 'x').c_str()), "");  // beyond 79 bytes
}
