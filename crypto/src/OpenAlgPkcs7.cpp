/*
 * Assembles a PKCS#7 SignedData message from DER pieces, around a signature that the caller has
 * already computed. MakeSignedData runs the setters, which each store encoded members, and
 * GetLength and GetBytes then join those members. The setters must therefore have run before
 * either of the two gives a complete message. SetSignerInfo decodes the certificate through CCert,
 * which owns the OpenSSL object and frees it on scope exit.
 */
#include <openssl/x509.h>

#include <cstring>

#include "OpenAlg.h"
#include "OpenAlgIds.h"

using ulvex_crypto::Bytes;
using ulvex_crypto::DerCat;
using ulvex_crypto::DerTlv;

namespace {
const Bytes kSignedDataOid = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};
const Bytes kDataOid = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01};
const Bytes kVersion1 = {0x02, 0x01, 0x01};

// i2d of an OpenSSL object into a byte array.
template <typename T, typename F>
bool I2d(const T* obj, F i2d, Bytes& out) {
    int len = i2d(obj, nullptr);
    if (len <= 0) return false;
    out.resize(static_cast<size_t>(len));
    // i2d moves the pointer it is given past the output, so it gets a copy and not the array's own
    // pointer.
    unsigned char* p = out.data();
    return i2d(obj, &p) == len;
}
}  // namespace

namespace OpenAlg {

// Returns the content length plus its length bytes, without the tag, which is why GetLength adds 1
// each time. A length of 200 needs two bytes (81 C8) and returns 202. A null cursor only measures;
// otherwise the cursor ends where the content begins.
int X_asn1_put_length(unsigned char** cursor, int length) {
    Bytes enc;
    ulvex_crypto::DerAppendLength(enc, length < 0 ? 0 : static_cast<size_t>(length));
    if (cursor && *cursor) {
        std::memcpy(*cursor, enc.data(), enc.size());
        *cursor += enc.size();
    }
    return length + static_cast<int>(enc.size());
}

int CPkcs7::X_asn1_put_length(unsigned char** cursor, int length) { return OpenAlg::X_asn1_put_length(cursor, length); }

bool X_SetSignMdAlg(HASHTYPE flag, ByteArray& out) {
    const Bytes* id = ulvex_crypto::DigestAlgIdOfFlag(flag);
    if (!id) return false;
    out = *id;
    return true;
}

// Numbers not listed here count as SHA-1.
int X_HashType(int osslHashType) {
    switch (osslHashType) {
        case 2: return CPkcs7::MD5;
        case 4: return CPkcs7::SHA256;
        case 5: return CPkcs7::SHA384;
        case 6: return CPkcs7::SHA512;
        case 8: return CPkcs7::SM3;
        default: return CPkcs7::SHA1;
    }
}

CCert::CCert(const unsigned char* der, int length) {
    if (der && length > 0) {
        const unsigned char* p = der;
        // A failed decode returns null, which SetSignerInfo detects through get().
        m_cert = d2i_X509(nullptr, &p, length);
    }
}

CCert::~CCert() { X509_free(m_cert); }

// Stops at the first failing step, and pieces stored by earlier steps stay in the members. The
// same index goes to the digest set and to the signer info so that both name one algorithm.
bool CPkcs7::MakeSignedData(int index, const unsigned char* content, int contentLength, const unsigned char* cert,
                            int certLength, const unsigned char* signature, int signatureLength) {
    return SetSignMdAlg(index) && SetSignContent(content, contentLength) && SetSignCert(cert, certLength) &&
           SetSignerInfo(index, cert, certLength, signature, signatureLength);
}

bool CPkcs7::SetSignMdAlg(int index) {
    const Bytes* id = ulvex_crypto::DigestAlgIdOfIndex(index);
    // An unknown index gives an empty SET and still succeeds here; SetSignerInfo rejects that
    // index later, so MakeSignedData fails as a whole.
    m_digestAlgorithms = id ? DerTlv(0x31, *id) : Bytes{0x31, 0x00};
    return true;
}

bool CPkcs7::SetSignContent(const unsigned char* content, int length) {
    if (!content || length <= 0) {
        // Without content only the data OID is written, which makes the signature detached.
        m_contentInfo = DerTlv(0x30, kDataOid);
        return true;
    }
    Bytes explicitContent = DerTlv(0xA0, DerTlv(0x04, content, static_cast<size_t>(length)));
    m_contentInfo = DerTlv(0x30, DerCat({&kDataOid, &explicitContent}));
    return true;
}

bool CPkcs7::SetSignCert(const unsigned char* cert, int length) {
    if (!cert || length <= 0) return false;
    // The certificate bytes are placed under the [0] tag as they came, without being parsed.
    m_certificates = DerTlv(0xA0, cert, static_cast<size_t>(length));
    return true;
}

bool CPkcs7::SetSignerInfo(int index, const unsigned char* cert, int certLength, const unsigned char* signature,
                           int signatureLength) {
    CCert c(cert, certLength);
    if (!c.get() || !signature || signatureLength <= 0) return false;
    // issuerAndSerialNumber: the issuer as encoded in the certificate and the serial as a whole
    // DER INTEGER (a serial with its top bit set keeps its leading zero).
    Bytes issuer, serial;
    if (!I2d(X509_get_issuer_name(c.get()), i2d_X509_NAME, issuer) ||
        !I2d(X509_get0_serialNumber(c.get()), i2d_ASN1_INTEGER, serial))
        return false;
    m_issuerAndSerialNumber = DerTlv(0x30, DerCat({&issuer, &serial}));

    const Bytes* digestAlg = ulvex_crypto::DigestAlgIdOfIndex(index);
    if (!digestAlg) return false;
    m_digestAlgorithm = *digestAlg;

    // A 64-byte SM3 signature is raw r and s and must be turned into DER. Everything else,
    // including an SM3 signature of another length, is stored unchanged with the RSA algorithm id.
    if (index == SM3 && signatureLength == 64) {
        Bytes sig = ulvex_crypto::DerSm2Signature(signature, signature + 32);
        // Form 0 wraps the DER signature in an OCTET STRING; the other form puts the signature
        // SEQUENCE directly in that place. Each form has its own algorithm id, so the two
        // assignments belong together.
        if (m_sm2Form == 0) {
            m_digestEncryptionAlgorithm = ulvex_crypto::kSm2AlgId;
            m_encryptedDigest = DerTlv(0x04, sig);
        } else {
            m_digestEncryptionAlgorithm = ulvex_crypto::kSm2WithSm3AlgId;
            m_encryptedDigest = sig;
        }
    } else {
        m_digestEncryptionAlgorithm = ulvex_crypto::kRsaEncryptionAlgId;
        m_encryptedDigest = DerTlv(0x04, signature, static_cast<size_t>(signatureLength));
    }
    // No authenticated attributes are written, so a verifier checks the signature against the
    // content itself.
    Bytes signerInfo = DerTlv(0x30, DerCat({&kVersion1, &m_issuerAndSerialNumber, &m_digestAlgorithm,
                                            &m_digestEncryptionAlgorithm, &m_encryptedDigest}));
    m_signerInfos = DerTlv(0x31, signerInfo);
    return true;
}

int CPkcs7::GetLength() const {
    // The 3 is the size of kVersion1. With inner at 200, seq is 203, explicitTag 206, and the 11
    // OID bytes make 217, for a total of 220.
    int inner = 3 + static_cast<int>(m_digestAlgorithms.size() + m_contentInfo.size() + m_certificates.size() +
                                     m_signerInfos.size());
    int seq = X_asn1_put_length(nullptr, inner) + 1;
    int explicitTag = X_asn1_put_length(nullptr, seq) + 1;
    return X_asn1_put_length(nullptr, static_cast<int>(kSignedDataOid.size()) + explicitTag) + 1;
}

// Must join the same pieces that GetLength counts. The buffer needs that many bytes, since length
// is only an output here.
bool CPkcs7::GetBytes(unsigned char* out, int* length) const {
    Bytes body = DerCat({&kVersion1, &m_digestAlgorithms, &m_contentInfo, &m_certificates, &m_signerInfos});
    Bytes signedData = DerTlv(0xA0, DerTlv(0x30, body));
    Bytes all = DerTlv(0x30, DerCat({&kSignedDataOid, &signedData}));
    if (length) *length = static_cast<int>(all.size());
    if (out) std::memcpy(out, all.data(), all.size());
    return true;
}

}  // namespace OpenAlg
