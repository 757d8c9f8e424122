/*
 * Parses a DER certificate once at construction and re-encodes single fields from it on request;
 * null, empty or unparsable input leaves m_cert null, so that GetField returns false.
 */
#include "Alg/AlgCert.h"

#include <openssl/asn1.h>

namespace Ulvex {

CAlgCert::CAlgCert(const unsigned char* der, int length) : m_cert(nullptr) {
    if (der && length > 0) {
        const unsigned char* p = der;
        m_cert = d2i_X509(nullptr, &p, length);
    }
}

CAlgCert::~CAlgCert() { X509_free(m_cert); }

bool CAlgCert::GetField(FieldType type, QBX::CBufferT<unsigned char>& out) const {
    if (!m_cert) return false;
    // With der null, the i2d calls allocate the buffer themselves, so this method owns it and
    // releases it with OPENSSL_free.
    unsigned char* der = nullptr;
    int n = -1;
    switch (type) {
        case SerialNumber:
            n = i2d_ASN1_INTEGER(X509_get_serialNumber(m_cert), &der);
            break;
        case IssuerName:
            n = i2d_X509_NAME(X509_get_issuer_name(m_cert), &der);
            break;
        case SubjectName:
            n = i2d_X509_NAME(X509_get_subject_name(m_cert), &der);
            break;
        default:
            return false;
    }
    if (n < 0 || !der) return false;
    out.SetCBuffer(der, n);
    OPENSSL_free(der);
    return true;
}

}  // namespace Ulvex
