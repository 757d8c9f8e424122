// What the tools app reads from a certificate on the key: the input as a DER certificate (its
// names, dates and DN text) and as a DER time on its own (ASN1_TIME_get, both forms).
#include <openssl/asn1.h>
#include <openssl/x509.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "ASN1Time.h"
#include "iOSCertificationUtils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const unsigned char* in = data;
    if (X509* cert = d2i_X509(nullptr, &in, static_cast<long>(size))) {
        CertProperties properties;
        iOSCertificationUtils::parseX509Cert(cert, properties);
        std::string dn;
        iOSCertificationUtils::getCertDN(dn, cert);
        X509_free(cert);
    }
    in = data;
    if (ASN1_TIME* time = d2i_ASN1_TIME(nullptr, &in, static_cast<long>(size))) {
        int error = 0;
        ASN1_TIME_get(time, &error);
        ASN1_TIME_free(time);
    }
    return 0;
}
