// What the tools app shows of an X.509 certificate: subject and issuer names, validity dates and
// the subject as one distinguished-name text, read with OpenSSL.
#pragma once
#include <openssl/x509.h>

#include <ctime>
#include <map>
#include <string>

// Keys of the certificate properties that parseX509Cert fills.
extern const char* const kCertAttrSubject;
extern const char* const kCertAttrIssuer;
extern const char* const kCertAttrNotBefore;
extern const char* const kCertAttrNotAfter;

using CertProperties = std::map<std::string, std::string>;

class iOSCertificationUtils {
public:
    iOSCertificationUtils() = delete;

    // Sets the subject (its common name, "" when it has none), the issuer (its common name, else
    // its organisation) and both validity dates as "%Y-%m-%d %H:%M:%S" in local time (a malformed
    // date shows as time 0). Names are UTF-8, at most 1023 bytes. 0.
    static int parseX509Cert(X509* cert, CertProperties& properties);

    // The subject as "c=CN,o=Bank,cn=Holder": the entries in their order, each a prefix by its
    // attribute (cn, ou, o, c, l, s, t; none for other attributes) and its value with a ","
    // after it; UTF8String and PrintableString values as they are, BMPString values converted to
    // UTF-8, values of other string types left out (with their ","). 0, or 1 (out unchanged) when
    // the text would pass 1024 bytes or a BMPString value 256 bytes.
    static int getCertDN(std::string& out, X509* cert);

    // strftime of *time in local time (at most 79 bytes).
    static std::string dateInFormat(const time_t* time, const char* format);
};
