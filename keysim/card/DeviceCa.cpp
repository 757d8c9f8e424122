/*
 * Makes X.509 certificates with OpenSSL: one self-signed for the CA itself, and others signed by
 * it for device keys. Both kinds go through makeCertificate(), where a null issuer selects the CA
 * form, and then through sign(). A DeviceCa owns its key and certificate as raw pointers and frees
 * them in its destructor, so the factories release their smart pointers into it. OpenSSL failures
 * caught by check() surface as std::runtime_error.
 */
#include "DeviceCa.h"

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <stdexcept>
#include <utility>

#include "CardCrypto.h"
#include "StateStore.h"

namespace keysim {

namespace {

// 3650 days; leap days are not counted, so the end date falls a little short of ten calendar
// years.
constexpr long kValidSeconds = 10L * 365 * 24 * 3600;

void check(bool ok, const char* step) {
    if (!ok) throw std::runtime_error(std::string("device CA: ") + step + " failed");
}

struct X509Free {
    void operator()(X509* c) const { X509_free(c); }
};
using Certificate = std::unique_ptr<X509, X509Free>;

// A certificate for key named cn under issuer (itself when null), with a random serial; not signed.
Certificate makeCertificate(EVP_PKEY* key, const std::string& cn, X509* issuer) {
    Certificate c(X509_new_ex(crypto::context(), nullptr));
    check(c != nullptr, "X509_new");
    // The field counts from zero, so 2 means version 3, the version that allows the extensions
    // added below.
    X509_set_version(c.get(), 2);
    Bytes serial = crypto::randomBytes(16);
    // A first byte of 0xC5 becomes 0x45 and 0x05 also becomes 0x45: a clear top bit keeps the DER
    // integer positive, and the set bit 6 rules out a leading zero byte.
    serial[0] &= 0x7F;
    serial[0] |= 0x40;  // positive, and 16 bytes long
    BIGNUM* bn = BN_bin2bn(serial.data(), int(serial.size()), nullptr);
    check(bn && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(c.get())), "serial number");
    BN_free(bn);
    // Starting an hour in the past lets a host whose clock runs slightly behind accept a new
    // certificate. The end is counted from now, not from this start.
    X509_gmtime_adj(X509_getm_notBefore(c.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(c.get()), kValidSeconds);
    X509_NAME* name = X509_get_subject_name(c.get());
    for (auto [field, value] : {std::pair<const char*, const char*>{"O", "Ulvex key simulator"}, {"CN", cn.c_str()}})
        check(X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(value), -1,
                                         -1, 0) == 1,
              "subject name");
    // For a self-signed certificate the issuer is its own subject name, so this must follow the
    // loop that fills that name in.
    X509_set_issuer_name(c.get(), issuer ? X509_get_subject_name(issuer) : name);
    check(X509_set_pubkey(c.get(), key) == 1, "public key");
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer ? issuer : c.get(), c.get(), nullptr, nullptr, 0);
    const char* constraints = issuer ? "critical,CA:FALSE" : "critical,CA:TRUE";
    const char* usage = issuer ? "critical,digitalSignature,nonRepudiation" : "critical,keyCertSign,cRLSign";
    for (auto [nid, value] : {std::pair<int, const char*>{NID_basic_constraints, constraints}, {NID_key_usage, usage}}) {
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
        // X509_add_ext stores a copy, so the extension is freed here on success and failure alike,
        // before check() can throw.
        const bool added = ext && X509_add_ext(c.get(), ext, -1) == 1;
        X509_EXTENSION_free(ext);
        check(added, "certificate extension");
    }
    return c;
}

void sign(X509* c, EVP_PKEY* caKey) {
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    // X509_sign_ctx returns the signature length, hence the test for more than zero. The context
    // is freed before check() so that a throw does not leak it.
    const bool ok = md && EVP_DigestSignInit_ex(md, nullptr, "SHA256", crypto::context(), nullptr, caKey, nullptr) == 1 &&
                    X509_sign_ctx(c, md) > 0;
    EVP_MD_CTX_free(md);
    check(ok, "signing");
}

Bytes der(X509* c) {
    unsigned char* out = nullptr;
    // With out null, i2d_X509 allocates the buffer itself, which is why it goes back through
    // OPENSSL_free.
    const int n = i2d_X509(c, &out);
    check(n > 0, "encoding");
    Bytes b(out, out + n);
    OPENSSL_free(out);
    return b;
}

X509* parse(const Bytes& b) {
    const unsigned char* p = b.data();
    // Decoding into a certificate made beforehand ties it to the library context used elsewhere in
    // this code. The caller owns the result, which is null when decoding fails.
    X509* c = X509_new_ex(crypto::context(), nullptr);
    if (c && !d2i_X509(&c, &p, long(b.size()))) {
        X509_free(c);
        return nullptr;
    }
    return c;
}

}  // namespace

X509* DeviceCa::selfSign(EVP_PKEY* key) {
    Certificate c = makeCertificate(key, "Ulvex simulator device CA", nullptr);
    sign(c.get(), key);
    return c.release();
}

std::shared_ptr<const DeviceCa> DeviceCa::generate() {
    crypto::Pkey key = crypto::generateRsa(2048);
    X509* c = selfSign(key.get());
    return std::shared_ptr<const DeviceCa>(new DeviceCa(key.release(), c));
}

std::shared_ptr<const DeviceCa> DeviceCa::kept(const std::string& dir) {
    const StateStore store(dir);
    Bytes keyDer, certDer;
    // Both blobs must be present. The key is saved before the certificate, so an interruption
    // between the two leaves a folder that counts as empty, and the next call makes a new CA.
    if (store.load("CA_KEY", keyDer) && store.load("CA_CERT", certDer)) {
        crypto::Pkey key = crypto::privateKeyFromDer(keyDer);
        OPENSSL_cleanse(keyDer.data(), keyDer.size());
        X509* c = parse(certDer);
        // Two readable blobs are not enough: the certificate must also carry the public half of
        // this very key, or issued certificates would not verify against it.
        if (!key || !c || X509_check_private_key(c, key.get()) != 1) {
            X509_free(c);
            throw std::runtime_error("the device CA folder " + dir + " holds a damaged CA");
        }
        return std::shared_ptr<const DeviceCa>(new DeviceCa(key.release(), c));
    }
    std::shared_ptr<const DeviceCa> ca = generate();
    keyDer = crypto::privateKeyDer(ca->m_key);
    store.saveSecret("CA_KEY", keyDer);
    store.save("CA_CERT", ca->certificateDer());
    return ca;
}

DeviceCa::~DeviceCa() {
    X509_free(m_certificate);
    EVP_PKEY_free(m_key);
}

Bytes DeviceCa::certificateDer() const { return der(m_certificate); }

std::string DeviceCa::certificatePem() const {
    BIO* bio = BIO_new(BIO_s_mem());
    check(bio && PEM_write_bio_X509(bio, m_certificate) == 1, "PEM");
    char* data = nullptr;
    // The pointer leads into the BIO's own memory, so the text is copied before the BIO is freed.
    const long length = BIO_get_mem_data(bio, &data);
    std::string pem(data, size_t(length));
    BIO_free(bio);
    return pem;
}

Bytes DeviceCa::issue(EVP_PKEY* key, const std::string& cn) const {
    // Passing the CA certificate as issuer gives the new one its issuer name and the end-entity
    // extensions; the signature then comes from the CA key, not from the key being certified.
    Certificate c = makeCertificate(key, cn, m_certificate);
    sign(c.get(), m_key);
    return der(c.get());
}

}  // namespace keysim
