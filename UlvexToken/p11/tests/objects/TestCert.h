// A self-signed RSA certificate made with OpenSSL for the object tests.
#pragma once
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <vector>

namespace ulvex_test {

// Builds a short-lived RSA certificate and returns its encoding next to the pieces a parser should
// find in it. The certificate is signed first, then der, subject, issuer and serial are encoded
// from the same X509 object, so their bytes agree. The issuer name differs from the subject, which
// lets a test notice when the two are swapped.
struct TestCert {
    std::vector<unsigned char> der;
    std::vector<unsigned char> modulus;
    std::vector<unsigned char> subject, issuer, serial;  // the DER fields
};

inline TestCert MakeCert(long serialNumber = 0x1234) {
    TestCert out;
    EVP_PKEY* key = EVP_RSA_gen(1024);
    X509* x = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(x), serialNumber);
    X509_gmtime_adj(X509_getm_notBefore(x), 0);
    X509_gmtime_adj(X509_getm_notAfter(x), 3600);
    X509_set_pubkey(x, key);
    X509_NAME* subject = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Test Holder"), -1, -1, 0);
    X509_NAME* issuer = X509_NAME_new();
    X509_NAME_add_entry_by_txt(issuer, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Test Bank CA"), -1, -1, 0);
    X509_set_issuer_name(x, issuer);
    X509_sign(x, key, EVP_sha256());
    auto take = [](auto encode) {
        // With p null, the i2d functions allocate the buffer and leave p at its start, so it must
        // be released with OPENSSL_free after the copy.
        unsigned char* p = nullptr;
        const int n = encode(&p);
        std::vector<unsigned char> v(p, p + n);
        OPENSSL_free(p);
        return v;
    };
    out.der = take([&](unsigned char** p) { return i2d_X509(x, p); });
    out.subject = take([&](unsigned char** p) { return i2d_X509_NAME(X509_get_subject_name(x), p); });
    out.issuer = take([&](unsigned char** p) { return i2d_X509_NAME(X509_get_issuer_name(x), p); });
    out.serial = take([&](unsigned char** p) { return i2d_ASN1_INTEGER(X509_get_serialNumber(x), p); });
    BIGNUM* n = nullptr;
    EVP_PKEY_get_bn_param(key, "n", &n);
    // The plain big-endian number: 128 bytes for 1024 bits, without the leading zero a DER INTEGER
    // would carry.
    out.modulus.resize(size_t(BN_num_bytes(n)));
    BN_bn2bin(n, out.modulus.data());
    BN_free(n);
    X509_NAME_free(issuer);
    X509_free(x);
    EVP_PKEY_free(key);
    return out;
}

}  // namespace ulvex_test
