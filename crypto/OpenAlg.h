// OpenAlg: PKCS #7 SignedData and PKCS #10 requests written byte by byte around a signature
// that the key has already made.
#pragma once
#include <openssl/x509.h>

#include <vector>

#include "CryptoApi.h"

namespace OpenAlg {

using ByteArray = std::vector<unsigned char>;

// Hash flags.
enum HASHTYPE : unsigned {
    HASH_MD5 = 0x10000,
    HASH_SHA1 = 0x20000,
    HASH_SHA256 = 0x40000,
    HASH_SHA384 = 0x80000,
    HASH_SHA512 = 0x100000,
    HASH_SM3 = 0x400000,  // with an SM2 key
};

enum KEYPAIR_TYPE : int { KEYPAIR_RSA = 1, KEYPAIR_SM2 = 2 };

// Writes the DER length at *cursor (when cursor and *cursor are given) and moves the cursor past
// it. Returns length plus the number of length bytes.
ULVEX_CRYPTO_API int X_asn1_put_length(unsigned char** cursor, int length);

// The digest AlgorithmIdentifier of a hash flag; false for any other flag.
ULVEX_CRYPTO_API bool X_SetSignMdAlg(HASHTYPE flag, ByteArray& out);

// One decoded certificate, freed with the object.
class ULVEX_CRYPTO_API CCert {
public:
    CCert(const unsigned char* der, int length);
    ~CCert();
    CCert(const CCert&) = delete;
    CCert& operator=(const CCert&) = delete;
    X509* get() const { return m_cert; }

private:
    X509* m_cert = nullptr;
};

class ULVEX_CRYPTO_API CPkcs7 {
public:
    // Digest index.
    enum HASHTYPE : int { MD5 = 0, SHA1 = 1, SHA256 = 2, SHA384 = 3, SHA512 = 4, SM3 = 5 };

    static int X_asn1_put_length(unsigned char** cursor, int length);

    // Finds in a PKCS #7 bundle (signed, or signed and enveloped) or a single certificate the
    // first certificate that is not self-signed and whose key matches (see Ossl_GetCertFromP7).
    // *certLength holds the room in cert on input when cert is given. 0 when found,
    // 0xE0110001 when nothing matches or the input is neither, 0xE0110004 without memory.
    static unsigned ParseP7B_Openssl(const unsigned char* bundle, int length, const unsigned char* key, int keyLength,
                                     unsigned char* cert, unsigned* certLength);

    // SetSignMdAlg, SetSignContent, SetSignCert and SetSignerInfo, stopping at the first false.
    bool MakeSignedData(int index, const unsigned char* content, int contentLength, const unsigned char* cert,
                        int certLength, const unsigned char* signature, int signatureLength);
    // digestAlgorithms: a SET of the index's digest AlgorithmIdentifier (empty SET outside 0..5).
    bool SetSignMdAlg(int index);
    // contentInfo with the data, or without it (detached) for null or length <= 0.
    bool SetSignContent(const unsigned char* content, int length);
    bool SetSignCert(const unsigned char* cert, int length);
    // The one SignerInfo; false when the certificate does not decode.
    bool SetSignerInfo(int index, const unsigned char* cert, int certLength, const unsigned char* signature,
                       int signatureLength);
    int GetLength() const;
    // The DER; with out null only *length is stored. *length receives the DER length.
    bool GetBytes(unsigned char* out, int* length) const;

    // 0: SM2 signature under the SM2 algorithm identifier, wrapped in an OCTET STRING (what the
    // signing functions write); 1: under SM2-with-SM3, as a bare SEQUENCE.
    unsigned m_sm2Form = 0;
    unsigned m_sm2Flag = 0;

private:
    ByteArray m_digestAlgorithms, m_contentInfo, m_certificates, m_signerInfos;
    ByteArray m_issuerAndSerialNumber, m_digestAlgorithm, m_digestEncryptionAlgorithm, m_encryptedDigest;
};

// Maps an OSSL_HASHTYPE to a CPkcs7 digest index (2->0, 3->1, 4->2, 5->3, 6->4, 8->5, else 1).
ULVEX_CRYPTO_API int X_HashType(int osslHashType);

class ULVEX_CRYPTO_API CPkcs10_CertRequstInfo {
public:
    CPkcs10_CertRequstInfo();
    virtual ~CPkcs10_CertRequstInfo();

    bool Init(int keyType, const unsigned char* cn, int cnLength, const unsigned char* ou, int ouLength,
              const unsigned char* o, int oLength, const unsigned char* key, int keyLength,
              const unsigned char* reserved = nullptr, int reservedLength = 0);
    bool SetSubject_CN(const unsigned char* cn, int cnLength, const unsigned char* ou, int ouLength,
                       const unsigned char* o, int oLength);
    // One RDN: type 1 CN, 2 OU, 3 O, the value as UTF8String.
    static ByteArray ConstructSubjectSet(int type, const unsigned char* value, int length);
    // RSA: a modulus of 128 or 256 bytes with exponent 65537; SM2: the 64-byte point x || y.
    bool SetPubKey(int keyType, const unsigned char* key, int keyLength);
    // Writes the DER at cursor (when given) and returns its length.
    int GetBytes(unsigned char* cursor) const;

private:
    ByteArray m_version;  // the INTEGER as written (see the CRYPTO_P10_VERSION setting)
    ByteArray m_subject, m_publicKeyInfo;
    unsigned char m_attributes[2] = {0xA0, 0x00};
};

class ULVEX_CRYPTO_API CPkcs10 {
public:
    virtual ~CPkcs10();
    CPkcs10_CertRequstInfo& Info() { return m_info; }
    bool SetSignAlg(HASHTYPE flag);
    bool SetSignData(HASHTYPE flag, const unsigned char* signature, int length);
    // The whole request when both signature parts are set, otherwise the request information.
    int GetBytesLength() const;
    int GetBytes(unsigned char* out) const;

private:
    CPkcs10_CertRequstInfo m_info;
    ByteArray m_signAlg, m_signature;
};

}  // namespace OpenAlg

extern "C" {

// Builds a SignedData around a signature of the content's digest (no signed attributes) and
// the signer's certificate. *out receives exactly the DER (free it with Ossl_PKCS7_free).
// 1, or 0 when a part cannot be built.
ULVEX_CRYPTO_API int Ossl_PKCS7_Sign(int hashType, const unsigned char* content, int contentLength,
                                     const unsigned char* signature, int signatureLength, const unsigned char* cert,
                                     int certLength, unsigned char** out, int* outLength);
ULVEX_CRYPTO_API void Ossl_PKCS7_free(void* p);
// The signature algorithm NID of a hash flag (SM2-with-SM3 for any flag it does not know).
ULVEX_CRYPTO_API int Ossl_GetHashNID(int hashFlag);
// A PKCS #10 request with subject CN: without a signature the request information (the bytes to
// sign), with one the whole request. SM2 when the flag is 0x400000, else RSA. With out null only
// *outLength is stored. 1, or 0 when a part cannot be built.
ULVEX_CRYPTO_API int Ossl_PackageP10(const unsigned char* cn, int cnLength, const unsigned char* key, int keyLength,
                                     const unsigned char* signature, int signatureLength, unsigned hashFlag,
                                     unsigned char* out, int* outLength);

}  // extern "C"

// The whole request in one call, selected by the signature NID (8, 65, 668, 669, 670 or
// SM2-with-SM3). 1, or 0 for a null CN or key, an unknown NID or a part that cannot be built.
ULVEX_CRYPTO_API int QELB_PackageP10(const unsigned char* cn, int cnLength, const unsigned char* key, int keyLength,
                                     const unsigned char* signature, int signatureLength, int signatureNid,
                                     unsigned char* out, int* outLength);
