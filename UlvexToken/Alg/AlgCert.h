// Ulvex::CAlgCert: the certificate fields that the object model stores as separate attributes.
#pragma once
#include <openssl/x509.h>

#include "QbxBuffer.h"

namespace Ulvex {

class CAlgCert {
public:
    enum FieldType { SerialNumber = 1, IssuerName = 2, SubjectName = 3 };

    CAlgCert(const unsigned char* der, int length);
    ~CAlgCert();
    CAlgCert(const CAlgCert&) = delete;
    CAlgCert& operator=(const CAlgCert&) = delete;

    // The DER of the field into out; false without a certificate or for an unknown type.
    bool GetField(FieldType type, QBX::CBufferT<unsigned char>& out) const;

private:
    X509* m_cert;
};

}  // namespace Ulvex
