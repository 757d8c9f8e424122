// The exported entry points of the OpenAlg builders.
#include <openssl/crypto.h>
#include <openssl/objects.h>

#include "OpenAlg.h"

namespace {

// Builds a PKCS #10 request from ready-made parts; the signature is supplied by the caller, not
// computed here. The hash flag also decides the key type: SM3 means an SM2 key, anything else an
// RSA key.
int PackageP10(const unsigned char* cn, int cnLength, const unsigned char* key, int keyLength,
               const unsigned char* signature, int signatureLength, unsigned hashFlag, unsigned char* out,
               int* outLength) {
    if (!outLength) return 0;
    OpenAlg::CPkcs10 request;
    int keyType = hashFlag == OpenAlg::HASH_SM3 ? OpenAlg::KEYPAIR_SM2 : OpenAlg::KEYPAIR_RSA;
    if (!request.Info().Init(keyType, cn, cnLength, nullptr, 0, nullptr, 0, key, keyLength)) return 0;
    // The signature is optional at this level; without one, neither the algorithm nor the
    // signature is set on the request.
    if (signature && signatureLength > 0) {
        auto flag = static_cast<OpenAlg::HASHTYPE>(hashFlag);
        if (!request.SetSignAlg(flag) || !request.SetSignData(flag, signature, signatureLength)) return 0;
    }
    *outLength = request.GetBytes(out);
    return 1;
}

}  // namespace

extern "C" {

// Wraps an existing signature, its content and the certificate into PKCS #7 signed data. On
// success *out is a new buffer that the caller releases with Ossl_PKCS7_free; on failure *out is
// left as it was.
int Ossl_PKCS7_Sign(int hashType, const unsigned char* content, int contentLength, const unsigned char* signature,
                    int signatureLength, const unsigned char* cert, int certLength, unsigned char** out,
                    int* outLength) {
    if (!out || !outLength) return 0;
    OpenAlg::CPkcs7 p7;
    int index = OpenAlg::X_HashType(hashType);
    if (index == OpenAlg::CPkcs7::SM3) p7.m_sm2Flag = 1;
    if (!p7.MakeSignedData(index, content, contentLength, cert, certLength, signature, signatureLength)) return 0;
    int length = 0;
    // The first call has no buffer and asks for the length alone; the second writes into the
    // allocation of that size.
    p7.GetBytes(nullptr, &length);
    auto* buf = static_cast<unsigned char*>(OPENSSL_malloc(static_cast<size_t>(length)));
    if (!buf) return 0;
    p7.GetBytes(buf, &length);
    *out = buf;
    *outLength = length;
    return 1;
}

// The buffer came from OPENSSL_malloc, so it has to go back through OPENSSL_free and not the
// caller's own free.
void Ossl_PKCS7_free(void* p) { OPENSSL_free(p); }

int Ossl_GetHashNID(int hashFlag) {
    switch (static_cast<unsigned>(hashFlag)) {
        case OpenAlg::HASH_MD5: return NID_md5WithRSAEncryption;
        case OpenAlg::HASH_SHA1: return NID_sha1WithRSAEncryption;
        case OpenAlg::HASH_SHA256: return NID_sha256WithRSAEncryption;
        case OpenAlg::HASH_SHA384: return NID_sha384WithRSAEncryption;
        case OpenAlg::HASH_SHA512: return NID_sha512WithRSAEncryption;
        // Any flag other than the five above ends here, at the identifier of SM2 signing with SM3.
        // It is resolved at run time and gives NID_undef if OpenSSL does not know it.
        default: return OBJ_txt2nid("1.2.156.10197.1.501");
    }
}

int Ossl_PackageP10(const unsigned char* cn, int cnLength, const unsigned char* key, int keyLength,
                    const unsigned char* signature, int signatureLength, unsigned hashFlag, unsigned char* out,
                    int* outLength) {
    return PackageP10(cn, cnLength, key, keyLength, signature, signatureLength, hashFlag, out, outLength);
}

}  // extern "C"

// Maps a signature NID back to the hash flag, the reverse of Ossl_GetHashNID, then builds the
// request. Unlike Ossl_PackageP10 it insists on a signature.
int QELB_PackageP10(const unsigned char* cn, int cnLength, const unsigned char* key, int keyLength,
                    const unsigned char* signature, int signatureLength, int signatureNid, unsigned char* out,
                    int* outLength) {
    if (!cn || !key || !signature || signatureLength <= 0) return 0;
    unsigned flag;
    switch (signatureNid) {
        case NID_md5WithRSAEncryption: flag = OpenAlg::HASH_MD5; break;
        case NID_sha1WithRSAEncryption: flag = OpenAlg::HASH_SHA1; break;
        case NID_sha256WithRSAEncryption: flag = OpenAlg::HASH_SHA256; break;
        case NID_sha384WithRSAEncryption: flag = OpenAlg::HASH_SHA384; break;
        case NID_sha512WithRSAEncryption: flag = OpenAlg::HASH_SHA512; break;
        default:
            // This NID comes from a function call, so it cannot be a case label.
            if (signatureNid != OBJ_txt2nid("1.2.156.10197.1.501")) return 0;
            flag = OpenAlg::HASH_SM3;
    }
    return PackageP10(cn, cnLength, key, keyLength, signature, signatureLength, flag, out, outLength);
}
