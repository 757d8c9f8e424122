/*
 * Reads certificates through OpenSSL: it extracts public keys, renders names as text, finds the
 * certificate for a key in a PKCS#7 bundle, and packs a finished signature into a PKCS#7 message.
 * Two result conventions meet here. The name functions and ParseP7B_Openssl return 0 for success
 * or an OSSL_E code, while functions such as Ossl_PackP7 return 1 for success and 0 for failure.
 * Each function that decodes a certificate frees it before returning, so pointers taken from
 * inside it must be used before that.
 */
#include "OsslCert.h"

#include <openssl/objects.h>
#include <openssl/rsa.h>

#include <cstring>
#include <string>

#include "OpenAlg.h"

namespace {

X509* DecodeCert(const unsigned char* der, long length) {
    if (!der || length <= 0) return nullptr;
    // d2i_X509 moves the pointer it is given, so it gets a copy. The result belongs to the caller,
    // who must free it.
    const unsigned char* p = der;
    return d2i_X509(nullptr, &p, length);
}

// The public-key bits of a certificate.
bool KeyBits(X509* x, const unsigned char** bits, int* length) {
    // The returned bits point into the certificate and are valid only as long as x is.
    ASN1_BIT_STRING* s = X509_get0_pubkey_bitstr(x);
    if (!s) return false;
    *bits = s->data;
    *length = s->length;
    return true;
}

// The key bytes that the match pattern compares, or false when the bits have no known shape.
bool MatchPart(const unsigned char* bits, int length, const unsigned char** key, int* keyLength) {
    static const unsigned char rsa1024[] = {0x30, 0x81, 0x89, 0x02, 0x81, 0x81, 0x00};
    static const unsigned char rsa2048[] = {0x30, 0x82, 0x01, 0x0A, 0x02, 0x82, 0x01, 0x01, 0x00};
    // Each head is followed directly by the key bytes: an RSA modulus of 128 or 256 bytes, or the
    // 64 coordinate bytes after the 04 of an uncompressed point.
    struct {
        const unsigned char* head;
        int headLength, keyLength;
    } shapes[] = {{rsa1024, 7, 128}, {rsa2048, 9, 256}, {reinterpret_cast<const unsigned char*>("\x04"), 1, 64}};
    for (const auto& s : shapes) {
        // Longer bits are accepted because an RSA exponent follows the modulus. A 1024-bit key
        // with a three-byte exponent has 140 bytes, and 7 + 128 = 135 are required.
        if (length >= s.headLength + s.keyLength && std::memcmp(bits, s.head, static_cast<size_t>(s.headLength)) == 0) {
            *key = bits + s.headLength;
            *keyLength = s.keyLength;
            return true;
        }
    }
    return false;
}

bool KeyMatches(X509* x, const unsigned char* key, int keyLength) {
    const unsigned char* bits;
    int length;
    const unsigned char* part;
    int partLength;
    // The order of these tests matters: the local variables are filled only when the earlier calls
    // succeed, and the lengths must agree before memcmp reads both sides.
    return KeyBits(x, &bits, &length) && MatchPart(bits, length, &part, &partLength) && partLength == keyLength &&
           std::memcmp(part, key, static_cast<size_t>(keyLength)) == 0;
}

// Compares the two names only; no signature is checked.
bool SelfSigned(X509* x) { return X509_NAME_cmp(X509_get_issuer_name(x), X509_get_subject_name(x)) == 0; }

// With a null cert this is a size query. A buffer that is too small gives OSSL_E_NOTFOUND and
// leaves *certLength as it was.
unsigned CopyOut(X509* x, unsigned char* cert, unsigned* certLength) {
    int len = i2d_X509(x, nullptr);
    if (len <= 0) return OSSL_E_NOMEMORY;
    if (cert) {
        if (!certLength || *certLength < static_cast<unsigned>(len)) return OSSL_E_NOTFOUND;
        unsigned char* p = cert;
        i2d_X509(x, &p);
    }
    if (certLength) *certLength = static_cast<unsigned>(len);
    return 0;
}

// The text of one value: UTF8String and PrintableString as they are, BMPString as UTF-8,
// anything else as nothing.
std::string ValueText(const ASN1_STRING* v) {
    switch (ASN1_STRING_type(v)) {
        case V_ASN1_UTF8STRING:
        case V_ASN1_PRINTABLESTRING:
            return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(v)),
                               static_cast<size_t>(ASN1_STRING_length(v)));
        case V_ASN1_BMPSTRING: {
            unsigned char* utf8 = nullptr;
            // OpenSSL allocates the UTF-8 text, so it is freed after the copy. On an error n is
            // negative and the result is empty.
            int n = ASN1_STRING_to_UTF8(&utf8, v);
            std::string s = n > 0 ? std::string(reinterpret_cast<char*>(utf8), static_cast<size_t>(n)) : std::string();
            OPENSSL_free(utf8);
            return s;
        }
        default:
            return std::string();
    }
}

// On entry *textLength is the room in text, including the NUL; on success it is the text length
// without it. A name with no entries succeeds with an empty text and a length of -1.
uint32_t NameText(X509_NAME* name, char* text, int* textLength) {
    if (!text || !textLength) return OSSL_E_NOTFOUND;
    const int room = *textLength;
    const int count = X509_NAME_entry_count(name);
    if (count == 0) {
        if (room > 0) text[0] = 0;
        *textLength = -1;
        return 0;
    }
    std::string out;
    // Entries are written last to first, so a name stored as country, organization, common name
    // reads "cn=...,o=...,c=...".
    for (int i = count - 1; i >= 0; --i) {
        X509_NAME_ENTRY* e = X509_NAME_get_entry(name, i);
        const char* key = nullptr;
        switch (OBJ_obj2nid(X509_NAME_ENTRY_get_object(e))) {
            case NID_commonName: key = "cn="; break;
            case NID_organizationalUnitName: key = "ou="; break;
            case NID_organizationName: key = "o="; break;
            case NID_countryName: key = "c="; break;
            case NID_localityName: key = "l="; break;
            case NID_stateOrProvinceName: key = "st="; break;
        }
        if (!out.empty()) out += ",";
        // An attribute outside the list contributes its value without a prefix.
        if (key) out += key;
        out += ValueText(X509_NAME_ENTRY_get_data(e));
    }
    // The whole text is built first, so when it does not fit nothing has been written to text or
    // *textLength.
    if (room < 0 || out.size() + 1 > static_cast<size_t>(room)) return OSSL_E_NOTFOUND;
    std::memcpy(text, out.c_str(), out.size() + 1);
    *textLength = static_cast<int>(out.size());
    return 0;
}

uint32_t ParseName(const unsigned char* cert, int length, char* text, int* textLength, bool subject) {
    X509* x = DecodeCert(cert, length);
    if (!x) return OSSL_E_NOTFOUND;
    // The name is part of x, so its text must be made before x is freed.
    uint32_t r = NameText(subject ? X509_get_subject_name(x) : X509_get_issuer_name(x), text, textLength);
    X509_free(x);
    return r;
}

}  // namespace

// Accepts either a PKCS#7 bundle or a single bare certificate and hands out the certificate whose
// key equals the given one. The key is the raw modulus or the 64 point bytes, as MatchPart yields
// them.
unsigned OpenAlg::CPkcs7::ParseP7B_Openssl(const unsigned char* bundle, int length, const unsigned char* key,
                                           int keyLength, unsigned char* cert, unsigned* certLength) {
    if (!bundle || length <= 0 || !key || keyLength <= 0) return OSSL_E_NOTFOUND;
    const unsigned char* p = bundle;
    PKCS7* p7 = d2i_PKCS7(nullptr, &p, length);
    if (!p7) {
        // Input that is not PKCS#7 is tried as one certificate. Here a self-signed certificate may
        // match too, and the caller's bytes are copied as they came.
        X509* x = DecodeCert(bundle, length);
        if (!x) return OSSL_E_NOTFOUND;
        unsigned r = OSSL_E_NOTFOUND;
        if (KeyMatches(x, key, keyLength)) {
            r = 0;
            if (cert) {
                if (!certLength || *certLength < static_cast<unsigned>(length)) r = OSSL_E_NOTFOUND;
                else std::memcpy(cert, bundle, static_cast<size_t>(length));
            }
            if (r == 0 && certLength) *certLength = static_cast<unsigned>(length);
        }
        X509_free(x);
        return r;
    }
    // Stays null for other PKCS#7 types. sk_X509_num then returns -1 and the loop below does not
    // run.
    STACK_OF(X509)* certs = nullptr;
    if (PKCS7_type_is_signed(p7) && p7->d.sign) certs = p7->d.sign->cert;
    else if (PKCS7_type_is_signedAndEnveloped(p7) && p7->d.signed_and_enveloped)
        certs = p7->d.signed_and_enveloped->cert;
    unsigned r = OSSL_E_NOTFOUND;
    for (int i = 0; i < sk_X509_num(certs); ++i) {
        X509* x = sk_X509_value(certs, i);
        // Self-signed certificates in a bundle are passed over even when their key matches.
        if (SelfSigned(x) || !KeyMatches(x, key, keyLength)) continue;
        // The first match decides the result, even when the copy fails for lack of room.
        r = CopyOut(x, cert, certLength);
        break;
    }
    // Frees the bundle's certificates as well, which is why the match is copied out before this.
    PKCS7_free(p7);
    return r;
}

extern "C" {

// Writes the RSA modulus big-endian without leading zeros. nLength is only an output, so n must
// have room for the whole modulus, for example 256 bytes for a 2048-bit key. Other key types
// return 0.
int Ossl_GetCertPublicKeyN(const unsigned char* cert, unsigned length, unsigned char* n, int* nLength) {
    if (!n || !nLength) return 0;
    X509* x = DecodeCert(cert, static_cast<long>(length));
    if (!x) return 0;
    EVP_PKEY* key = X509_get0_pubkey(x);
    const RSA* rsa = key ? EVP_PKEY_get0_RSA(key) : nullptr;
    int ok = 0;
    if (rsa) {
        const BIGNUM* bn = nullptr;
        RSA_get0_key(rsa, &bn, nullptr, nullptr);
        *nLength = BN_bn2bin(bn, n);
        ok = 1;
    }
    X509_free(x);
    return ok;
}

int Ossl_GetCertPublicKeyBer(const unsigned char* cert, unsigned length, unsigned char* out, int* outLength) {
    if (!out || !outLength) return 0;
    X509* x = DecodeCert(cert, static_cast<long>(length));
    if (!x) return 0;
    const unsigned char* bits;
    int len;
    // *outLength is the room on entry and the size on success. If the bits do not fit, neither
    // output is touched.
    int ok = KeyBits(x, &bits, &len) && len >= 0 && len <= *outLength;
    if (ok) {
        std::memcpy(out, bits, static_cast<size_t>(len));
        *outLength = len;
    }
    X509_free(x);
    return ok;
}

int Ossl_GetCert_PubKey() { return 0; }

uint32_t Ossl_ParseCertDN(const unsigned char* cert, int length, char* text, int* textLength) {
    return ParseName(cert, length, text, textLength, true);
}

uint32_t Ossl_ParseCertIssure(const unsigned char* cert, int length, char* text, int* textLength) {
    return ParseName(cert, length, text, textLength, false);
}

int Ossl_GetCertFromP7(const unsigned char* bundle, int length, const unsigned char* key, int keyLength,
                       unsigned char* cert, unsigned* certLength) {
    // Turns the 0-for-success result into 1 for success and 0 for any error.
    return OpenAlg::CPkcs7::ParseP7B_Openssl(bundle, length, key, keyLength, cert, certLength) == 0 ? 1 : 0;
}

// Wraps a signature made elsewhere in SignedData, with the algorithms fixed to SHA-1 and RSA.
// Nothing is hashed or verified here. With no content the message is detached. A call with a null
// out returns the size in *outLength, and the real buffer must have that much room.
int Ossl_PackP7(const unsigned char* cert, unsigned length, const unsigned char* signature, int signatureLength,
                unsigned char* out, int* outLength, const unsigned char* content, unsigned contentLength) {
    if (!outLength || !signature || signatureLength <= 0) return 0;
    X509* x = DecodeCert(cert, static_cast<long>(length));
    if (!x) return 0;
    PKCS7* p7 = PKCS7_new();
    PKCS7_SIGNER_INFO* si = PKCS7_SIGNER_INFO_new();
    // Either allocation may have failed, so both pointers are tested first. The type must be set
    // before a certificate can be added, since that creates the signed part.
    int ok = p7 && si && PKCS7_set_type(p7, NID_pkcs7_signed) && PKCS7_add_certificate(p7, x) &&
             ASN1_INTEGER_set(si->version, 1) &&
             X509_NAME_set(&si->issuer_and_serial->issuer, X509_get_issuer_name(x));
    if (ok) {
        // PKCS7_SIGNER_INFO_new already made an empty serial, which has to be freed before its
        // pointer is replaced.
        ASN1_INTEGER_free(si->issuer_and_serial->serial);
        si->issuer_and_serial->serial = ASN1_INTEGER_dup(X509_get0_serialNumber(x));
        ok = si->issuer_and_serial->serial != nullptr &&
             X509_ALGOR_set0(si->digest_alg, OBJ_nid2obj(NID_sha1), V_ASN1_NULL, nullptr) &&
             X509_ALGOR_set0(si->digest_enc_alg, OBJ_nid2obj(NID_rsaEncryption), V_ASN1_NULL, nullptr) &&
             ASN1_STRING_set(si->enc_digest, signature, signatureLength);
    }
    if (ok) {
        ok = PKCS7_add_signer(p7, si);  // also lists SHA-1 among the digest algorithms
        if (ok) si = nullptr;           // owned by the message now
    }
    if (ok) ok = PKCS7_content_new(p7, NID_pkcs7_data);
    if (ok) {
        if (content && contentLength) {
            // PKCS7_content_new has just created this inner data string, so it must come first.
            ok = ASN1_OCTET_STRING_set(p7->d.sign->contents->d.data, content, static_cast<int>(contentLength));
        } else {
            // Drops the inner data, leaving only the content type in the message.
            ok = PKCS7_set_detached(p7, 1) == 1;
        }
    }
    // A failure in any earlier step gives length 0, which leaves *outLength alone and returns 0.
    int len = ok ? i2d_PKCS7(p7, nullptr) : 0;
    if (len > 0) {
        *outLength = len;
        if (out) {
            unsigned char* p = out;
            i2d_PKCS7(p7, &p);
        }
    }
    // Null once the message owns the signer info, and then this does nothing; after an earlier
    // failure it frees the one still held here.
    PKCS7_SIGNER_INFO_free(si);
    PKCS7_free(p7);
    X509_free(x);
    return len > 0 ? 1 : 0;
}

}  // extern "C"
