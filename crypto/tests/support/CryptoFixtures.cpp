/*
 * Makes RSA and SM2 keys, builds and signs certificates, produces and checks signatures, and runs
 * the openssl program, with OpenSSL doing the cryptography. Keys are generated on first request
 * and stay in one static cache, so the pointers handed to tests are borrowed from it. Certificates
 * all pass through MakeCert, which takes its keys from the caller's spec and returns DER that
 * CertPem can turn into text. Output of variable length is mostly fetched in two calls, one for
 * the size and one for the bytes.
 */
#include "CryptoFixtures.h"

#include <fcntl.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <stdexcept>

namespace cryptotest {

namespace {
// Keys shared by the tests of one program, freed at exit.
struct KeyCache {
    std::map<int, EVP_PKEY*> rsa;
    EVP_PKEY* sm2[2] = {nullptr, nullptr};
    ~KeyCache() {
        for (auto& k : rsa) EVP_PKEY_free(k.second);
        // EVP_PKEY_free accepts null, so an SM2 slot that was never requested needs no check.
        EVP_PKEY_free(sm2[0]);
        EVP_PKEY_free(sm2[1]);
    }
};
KeyCache& Keys() {
    static KeyCache cache;
    return cache;
}
EVP_PKEY* Sm2(int i) {
    // The reference makes the assignment below fill the cache slot itself; a failed generation
    // leaves null there, and the next call tries again.
    EVP_PKEY*& k = Keys().sm2[i];
    if (!k) k = EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2");
    return k;
}
}  // namespace

EVP_PKEY* RsaKey(int bits) {
    // operator[] inserts a null entry for a new size, so RsaKey(2048) called twice generates one
    // key and returns the same pointer both times.
    EVP_PKEY*& k = Keys().rsa[bits];
    if (!k) k = EVP_RSA_gen(static_cast<unsigned>(bits));
    return k;
}

EVP_PKEY* Sm2Key() { return Sm2(0); }
EVP_PKEY* Sm2Key2() { return Sm2(1); }

static X509_NAME* MakeName(const std::vector<NameEntry>& entries) {
    X509_NAME* n = X509_NAME_new();
    // The -1 and 0 append each entry as its own RDN, so the encoded order is the vector's order.
    // Lengths are explicit, so a value may contain zero bytes.
    for (const auto& e : entries)
        X509_NAME_add_entry_by_txt(n, e.field.c_str(), e.type,
                                   reinterpret_cast<const unsigned char*>(e.value.data()),
                                   static_cast<int>(e.value.size()), -1, 0);
    return n;
}

Bytes MakeCert(const CertSpec& spec) {
    X509* x = X509_new();
    // Versions count from zero: 2 means X.509 v3, which extensions require.
    X509_set_version(x, 2);
    BIGNUM* bn = BN_bin2bn(spec.serial.data(), static_cast<int>(spec.serial.size()), nullptr);
    // Writes into the certificate's own serial. The bytes are read as a number, so {0x01, 0x00}
    // gives 256 and leading zeros vanish.
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(x));
    BN_free(bn);
    X509_NAME* s = MakeName(spec.subject);
    X509_NAME* i = MakeName(spec.issuer);
    X509_set_subject_name(x, s);
    X509_set_issuer_name(x, i);
    // The setters copied both names, so these are still ours to free.
    X509_NAME_free(s);
    X509_NAME_free(i);
    // Starting an hour in the past keeps the certificate valid for a checker whose clock runs
    // slightly behind.
    X509_gmtime_adj(X509_getm_notBefore(x), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x), 3600L * 24 * 365);
    X509_set_pubkey(x, spec.subjectKey);
    if (spec.ca) {
        X509V3_CTX v3;
        X509V3_set_ctx(&v3, x, x, nullptr, nullptr, 0);
        for (auto [nid, value] : {std::pair<int, const char*>{NID_basic_constraints, "critical,CA:TRUE"},
                                  {NID_key_usage, "critical,keyCertSign,cRLSign"}}) {
            X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
            // Adds a copy at the end of the list, which is why ext is freed afterwards.
            X509_add_ext(x, ext, -1);
            X509_EXTENSION_free(ext);
        }
    }
    // Signing comes last because the signature covers every field set above.
    if (X509_sign(x, spec.issuerKey, EVP_sha256()) <= 0) throw std::runtime_error("X509_sign");
    int len = i2d_X509(x, nullptr);
    Bytes out(static_cast<size_t>(len));
    // i2d_X509 advances the pointer it is given, so it gets a copy and not the vector's own.
    unsigned char* p = out.data();
    i2d_X509(x, &p);
    X509_free(x);
    return out;
}

Bytes SelfSigned(EVP_PKEY* key, const std::string& cn, const Bytes& serial) {
    CertSpec spec{key, key, {{"CN", MBSTRING_UTF8, cn}}, {{"CN", MBSTRING_UTF8, cn}}, serial};
    return MakeCert(spec);
}

Bytes Sm2Point(EVP_PKEY* key) {
    // An uncompressed SM2 point takes 1 + 32 + 32 = 65 bytes, so it fits.
    unsigned char buf[100];
    size_t len = 0;
    EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, buf, sizeof buf, &len);
    return Bytes(buf, buf + len);
}

Bytes RsaModulus(EVP_PKEY* key) {
    BIGNUM* n = nullptr;
    EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &n);
    // The size is the magnitude without a sign byte: 256 bytes for a 2048-bit modulus.
    Bytes out(static_cast<size_t>(BN_num_bytes(n)));
    BN_bn2bin(n, out.data());
    BN_free(n);
    return out;
}

Bytes RsaPrivateDer(EVP_PKEY* key) {
    int len = i2d_PrivateKey(key, nullptr);
    Bytes out(static_cast<size_t>(len));
    unsigned char* p = out.data();
    i2d_PrivateKey(key, &p);
    return out;
}

Bytes Sm2SignRaw(EVP_PKEY* key, const Bytes& data) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new(key, nullptr);
    // The identity is hashed ahead of the data, so it must be set before the digest operation
    // starts; Sm2VerifyDer has to use the same one.
    EVP_PKEY_CTX_set1_id(pctx, "1234567812345678", 16);
    EVP_MD_CTX_set_pkey_ctx(ctx, pctx);
    EVP_DigestSignInit(ctx, nullptr, EVP_sm3(), nullptr, key);
    size_t len = 0;
    EVP_DigestSign(ctx, nullptr, &len, data.data(), data.size());
    Bytes der(len);
    EVP_DigestSign(ctx, der.data(), &len, data.data(), data.size());
    // The first call gave an upper bound; DER integers vary in length, so the real signature may
    // be shorter.
    der.resize(len);
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_CTX_free(pctx);
    const unsigned char* p = der.data();
    ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size()));
    Bytes out(64);
    // Padding to 32 bytes keeps s at offset 32 even when r has leading zeros.
    BN_bn2binpad(ECDSA_SIG_get0_r(sig), out.data(), 32);
    BN_bn2binpad(ECDSA_SIG_get0_s(sig), out.data() + 32, 32);
    ECDSA_SIG_free(sig);
    return out;
}

bool Sm2VerifyDer(EVP_PKEY* key, const Bytes& data, const Bytes& derSig) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new(key, nullptr);
    EVP_PKEY_CTX_set1_id(pctx, "1234567812345678", 16);
    EVP_MD_CTX_set_pkey_ctx(ctx, pctx);
    EVP_DigestVerifyInit(ctx, nullptr, EVP_sm3(), nullptr, key);
    int r = EVP_DigestVerify(ctx, derSig.data(), derSig.size(), data.data(), data.size());
    EVP_MD_CTX_free(ctx);
    // EVP_MD_CTX_set_pkey_ctx leaves ownership with the caller, so pctx is freed separately.
    EVP_PKEY_CTX_free(pctx);
    // Zero (mismatch) and negative (error) results both become false.
    return r == 1;
}

Bytes RsaSign(EVP_PKEY* key, const EVP_MD* md, const Bytes& data) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestSignInit(ctx, nullptr, md, nullptr, key);
    size_t len = 0;
    EVP_DigestSign(ctx, nullptr, &len, data.data(), data.size());
    Bytes sig(len);
    EVP_DigestSign(ctx, sig.data(), &len, data.data(), data.size());
    sig.resize(len);
    EVP_MD_CTX_free(ctx);
    return sig;
}

int RunOpenssl(const std::vector<std::string>& args, std::string* output) {
    char tmpl[] = "/tmp/ossl_out_XXXXXX";
    int fd = mkstemp(tmpl);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fd, 1);
        dup2(fd, 2);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>("openssl"));
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp("openssl", argv.data());
        // Reached only when execvp fails; _exit skips the exit handlers and stdio buffers
        // inherited from the parent.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    close(fd);
    if (output) {
        std::ifstream f(tmpl);
        output->assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    unlink(tmpl);
    // A child ended by a signal has no exit code and yields -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void WriteBytes(const std::string& path, const Bytes& data) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

std::string CertPem(const Bytes& der) {
    const unsigned char* p = der.data();
    X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    BIO* b = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(b, x);
    char* data = nullptr;
    // data points into the BIO's memory, so the text is copied before BIO_free.
    long n = BIO_get_mem_data(b, &data);
    std::string s(data, static_cast<size_t>(n));
    BIO_free(b);
    X509_free(x);
    return s;
}

}  // namespace cryptotest
