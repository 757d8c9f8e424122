/*
 * Makes a throwaway certificate authority in memory and issues signed certificates from it. Both
 * the CA's own certificate and the issued ones come from makeCertificate(), where a null issuer
 * selects the self-issued CA form. The caller signs the result with m_key as the last step, since
 * the signature covers all fields set before.
 */
#include "TestCa.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace ulvex {
namespace test {

namespace {

void check(bool ok, const char* step) {
    if (!ok) throw std::runtime_error(std::string("test CA: ") + step + " failed");
}

// A certificate for key with the common name cn, issued under issuer (itself when null), not yet signed.
X509* makeCertificate(EVP_PKEY* key, const std::string& cn, long serial, X509* issuer) {
    X509* c = X509_new();
    check(c != nullptr, "X509_new");
    // The field counts from zero, so 2 means X.509 version 3, which extensions require.
    X509_set_version(c, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(c), serial);
    // Starting an hour back keeps the certificate valid for a clock that runs slightly behind.
    X509_gmtime_adj(X509_getm_notBefore(c), -3600);
    X509_gmtime_adj(X509_getm_notAfter(c), 365L * 24 * 3600);
    X509_NAME* name = X509_get_subject_name(c);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Ulvex test"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
    // name points into c, and the issuer name is copied from it, so the subject must be complete
    // by now.
    X509_set_issuer_name(c, issuer ? X509_get_subject_name(issuer) : name);
    check(X509_set_pubkey(c, key) == 1, "X509_set_pubkey");
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer ? issuer : c, c, nullptr, nullptr, 0);
    const char* constraints = issuer ? "critical,CA:FALSE" : "critical,CA:TRUE";
    const char* usage = issuer ? "critical,digitalSignature,nonRepudiation" : "critical,keyCertSign,cRLSign";
    for (auto [nid, value] : {std::pair<int, const char*>{NID_basic_constraints, constraints}, {NID_key_usage, usage}}) {
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
        check(ext && X509_add_ext(c, ext, -1) == 1, "certificate extension");
        // X509_add_ext stores a copy, so this one remains ours to free.
        X509_EXTENSION_free(ext);
    }
    return c;
}

}  // namespace

TestCa::TestCa() {
    m_key = EVP_RSA_gen(2048);
    check(m_key != nullptr, "key generation");
    m_cert = makeCertificate(m_key, "Ulvex Test CA", 1, nullptr);
    check(X509_sign(m_cert, m_key, EVP_sha256()) > 0, "self-signing");
}

TestCa::~TestCa() {
    X509_free(m_cert);
    EVP_PKEY_free(m_key);
}

std::string TestCa::certificatePem() const {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, m_cert);
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    // The memory belongs to bio, so it is copied before BIO_free.
    std::string pem(data, static_cast<size_t>(length));
    BIO_free(bio);
    return pem;
}

std::vector<uint8_t> TestCa::issue(EVP_PKEY* subject, const std::string& cn, long serial) const {
    X509* c = makeCertificate(subject, cn, serial, m_cert);
    std::vector<uint8_t> der;
    if (X509_sign(c, m_key, EVP_sha256()) > 0) {
        unsigned char* out = nullptr;
        // With out null, i2d_X509 allocates the buffer itself, hence the OPENSSL_free.
        const int length = i2d_X509(c, &out);
        if (length > 0) der.assign(out, out + length);
        OPENSSL_free(out);
    }
    X509_free(c);
    // Checked only after c is freed, so a throw here does not leak it.
    check(!der.empty(), "issuing");
    return der;
}

}  // namespace test
}  // namespace ulvex
