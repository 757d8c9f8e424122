// An ASN.1 time (UTCTime or GeneralizedTime) as seconds since 1970-01-01 UTC.
#pragma once
#include <openssl/asn1.h>

#include <ctime>

// Error codes of ASN1_TIME_get.
enum { ASN1_TIME_OK = 0, ASN1_TIME_MALFORMED = 1, ASN1_TIME_UNREPRESENTABLE = 2 };

// The seconds since 1970 of time: UTCTime YYMMDDhhmm[ss] (years below 50 are 20YY) or
// GeneralizedTime YYYYMMDDhhmm[ss][fraction], then "Z", "+hhmm" or "-hhmm"; a GeneralizedTime
// without a zone is local time. Days are checked against 1..31 only (February 30 is March 2).
// *error (may be null) receives ASN1_TIME_OK, ASN1_TIME_MALFORMED or ASN1_TIME_UNREPRESENTABLE;
// the result is 0 on error.
time_t ASN1_TIME_get(ASN1_TIME* time, int* error);
