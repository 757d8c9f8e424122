#include "ASN1Time.h"

#include <cstdint>
#include <limits>

namespace {

// Reads n decimal digits at *p (within end) into *value.
bool digits(const unsigned char*& p, const unsigned char* end, int n, int* value) {
    int v = 0;
    for (int i = 0; i < n; i++, p++) {
        if (p >= end || *p < '0' || *p > '9') return false;
        v = v * 10 + (*p - '0');
    }
    *value = v;
    return true;
}

bool isDigit(const unsigned char* p, const unsigned char* end) { return p < end && *p >= '0' && *p <= '9'; }

// Days from 1970-01-01 to the given date of the proleptic Gregorian calendar (leap years every
// four years except centuries not divisible by 400); a day beyond its month's length counts on
// into the next month.
int64_t daysFromCivil(int64_t year, int month, int day) {
    const int64_t y = year - (month <= 2 ? 1 : 0);
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yearOfEra = y - era * 400;
    const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468 + (day - 1);
}

time_t fail(int* error, int code) {
    if (error) *error = code;
    return 0;
}

}  // namespace

time_t ASN1_TIME_get(ASN1_TIME* time, int* error) {
    if (!time) return fail(error, ASN1_TIME_MALFORMED);
    const int type = ASN1_STRING_type(time);
    const unsigned char* text = ASN1_STRING_get0_data(time);
    const int length = ASN1_STRING_length(time);
    if ((type != V_ASN1_UTCTIME && type != V_ASN1_GENERALIZEDTIME) || !text || length < 0 || text[length] != 0)
        return fail(error, ASN1_TIME_MALFORMED);
    const bool generalized = type == V_ASN1_GENERALIZEDTIME;
    const unsigned char* p = text;
    const unsigned char* end = text + length;

    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!digits(p, end, generalized ? 4 : 2, &year)) return fail(error, ASN1_TIME_MALFORMED);
    if (!generalized) year += year < 50 ? 2000 : 1900;
    if (!digits(p, end, 2, &month) || month < 1 || month > 12 || !digits(p, end, 2, &day) || day < 1 || day > 31 ||
        !digits(p, end, 2, &hour) || hour > 23 || !digits(p, end, 2, &minute) || minute > 59)
        return fail(error, ASN1_TIME_MALFORMED);
    if (isDigit(p, end) && (!digits(p, end, 2, &second) || second > 59)) return fail(error, ASN1_TIME_MALFORMED);

    if (generalized) {
        while (p < end && (isDigit(p, end) || *p == '.' || *p == ',')) p++;
        if (p == end) {
            // No zone: local time, daylight saving as the system decides.
            struct tm local{};
            local.tm_year = year - 1900;
            local.tm_mon = month - 1;
            local.tm_mday = day;
            local.tm_hour = hour;
            local.tm_min = minute;
            local.tm_sec = second;
            local.tm_isdst = -1;
            const time_t t = mktime(&local);
            if (t == static_cast<time_t>(-1)) return fail(error, ASN1_TIME_UNREPRESENTABLE);
            if (error) *error = ASN1_TIME_OK;
            return t;
        }
    }

    int64_t offset = 0;
    if (p < end && *p == 'Z') {
        p++;
    } else if (p < end && (*p == '+' || *p == '-')) {
        const int sign = *p == '+' ? 1 : -1;
        p++;
        int hh = 0, mm = 0;
        if (!digits(p, end, 2, &hh) || hh > 12 || !digits(p, end, 2, &mm) || mm > 59)
            return fail(error, ASN1_TIME_MALFORMED);
        offset = sign * (hh * 3600 + mm * 60);
    } else {
        return fail(error, ASN1_TIME_MALFORMED);
    }
    if (p != end) return fail(error, ASN1_TIME_MALFORMED);

    const int64_t stated = daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
    // The stated time must keep its side of 1970 in time_t (it does, in 64 bits, for every year
    // the text can hold; the check guards a narrower time_t).
    if ((year >= 1970) != (stated >= 0) || stated > std::numeric_limits<time_t>::max() - 13 * 3600 ||
        stated < std::numeric_limits<time_t>::min() + 13 * 3600)
        return fail(error, ASN1_TIME_UNREPRESENTABLE);
    if (error) *error = ASN1_TIME_OK;
    return static_cast<time_t>(stated - offset);
}
