// ASN.1 times to seconds since 1970: both types, fractions, offsets, the calendar's leap rules,
// the two-digit years' boundary and every malformed form; where OpenSSL itself reads a time,
// it must agree.
#include <gtest/gtest.h>
#include <openssl/asn1.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "ASN1Time.h"
#include "FixedTimeZone.h"

namespace {

// Seconds since 1970 of a UTC date, by the C library.
time_t utc(int y, int mo, int d, int h, int mi, int s) {
    struct tm t{};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    return timegm(&t);
}

struct Asn1Time {
    Asn1Time(int type, const char* text) : t(ASN1_STRING_type_new(type)) {
        ASN1_STRING_set(t, text, static_cast<int>(std::strlen(text)));
    }
    ~Asn1Time() { ASN1_STRING_free(t); }
    ASN1_STRING* t;
};

constexpr int U = V_ASN1_UTCTIME;
constexpr int G = V_ASN1_GENERALIZEDTIME;

// A fixed zone with daylight saving, for the times without a zone.
class Asn1TimeTest : public testing::Test {
    FixedTimeZone m_zone{"EST5EDT,M3.2.0,M11.1.0"};
};

}  // namespace

TEST_F(Asn1TimeTest, WellFormedTimes) {
    const struct {
        int type;
        const char* text;
        time_t expected;
    } cases[] = {
        {U, "491231235959Z", utc(2049, 12, 31, 23, 59, 59)},
        {U, "500101000000Z", utc(1950, 1, 1, 0, 0, 0)},
        {U, "2401011200Z", utc(2024, 1, 1, 12, 0, 0)},
        {U, "991231235959-1200", utc(2000, 1, 1, 11, 59, 59)},
        {U, "700101000000+0100", -3600},
        {G, "20240229120000+0800", utc(2024, 2, 29, 4, 0, 0)},
        {G, "20230229120000Z", utc(2023, 3, 1, 12, 0, 0)},
        {G, "20240101120000.123Z", utc(2024, 1, 1, 12, 0, 0)},
        {G, "20240101120000,5-0130", utc(2024, 1, 1, 13, 30, 0)},
        {G, "202401011200Z", utc(2024, 1, 1, 12, 0, 0)},
        {G, "19691231235959Z", -1},
        {G, "20000229000000Z", utc(2000, 2, 29, 0, 0, 0)},
        {G, "21000229000000Z", utc(2100, 3, 1, 0, 0, 0)},
        {G, "16000229000000Z", utc(1600, 2, 29, 0, 0, 0)},
        {G, "99991231235959Z", utc(9999, 12, 31, 23, 59, 59)},
        {G, "00000101000000Z", utc(0, 1, 1, 0, 0, 0)},
        // No zone: local time, winter and summer.
        {G, "20240115120000", utc(2024, 1, 15, 17, 0, 0)},
        {G, "20240715120000.5", utc(2024, 7, 15, 16, 0, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Asn1Time t(c.type, c.text);
        int error = -1;
        EXPECT_EQ(ASN1_TIME_get(t.t, &error), c.expected);
        EXPECT_EQ(error, ASN1_TIME_OK);
        EXPECT_EQ(ASN1_TIME_get(t.t, nullptr), c.expected);
        // OpenSSL's reading, where it reads the form (it refuses impossible days and zone-less times).
        struct tm parsed{};
        if (ASN1_TIME_to_tm(t.t, &parsed) == 1 && std::strpbrk(c.text, "Z+-")) {
            EXPECT_EQ(timegm(&parsed), c.expected);
        }
    }
}

TEST_F(Asn1TimeTest, MalformedTimes) {
    const struct {
        int type;
        const char* text;
    } cases[] = {
        {U, "240101120000"},      {U, "20240101120000Z"},   {U, "241301120000Z"},   {U, "240100120000Z"},
        {U, "240132120000Z"},     {U, "240101240000Z"},     {U, "240101126000Z"},   {U, "240101120060Z"},
        {U, "2401011200005Z"},    {U, "240101120000+1300"}, {U, "240101120000+0060"}, {U, "240101120000+08"},
        {U, "240101120000ZZ"},    {U, "240101120000Z "},    {U, "24a101120000Z"},   {U, ""},
        {U, "240101120000.5Z"},   {G, "2024010112Z"},       {G, "20240101120000Y"}, {G, "20240101120000+0800x"},
        {V_ASN1_OCTET_STRING, "240101120000Z"},             {V_ASN1_IA5STRING, "20240101120000Z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Asn1Time t(c.type, c.text);
        int error = -1;
        EXPECT_EQ(ASN1_TIME_get(t.t, &error), 0);
        EXPECT_EQ(error, ASN1_TIME_MALFORMED);
    }
    int error = -1;
    EXPECT_EQ(ASN1_TIME_get(nullptr, &error), 0);
    EXPECT_EQ(error, ASN1_TIME_MALFORMED);
}

TEST_F(Asn1TimeTest, TextMustEndAtItsStatedLength) {
    // "2401011200Z" stated as 11 bytes, with a byte other than 0 behind it.
    const char text[] = "2401011200Zx";
    unsigned char* data = static_cast<unsigned char*>(OPENSSL_malloc(12));
    std::memcpy(data, text, 12);
    ASN1_STRING* t = ASN1_STRING_type_new(V_ASN1_UTCTIME);
    ASN1_STRING_set0(t, data, 11);
    int error = -1;
    EXPECT_EQ(ASN1_TIME_get(t, &error), 0);
    EXPECT_EQ(error, ASN1_TIME_MALFORMED);
    data[11] = 0;
    EXPECT_EQ(ASN1_TIME_get(t, &error), utc(2024, 1, 1, 12, 0, 0));
    EXPECT_EQ(error, ASN1_TIME_OK);
    ASN1_STRING_free(t);
}
