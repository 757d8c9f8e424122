// Verification of the bank's signed messages: OpenSSL's chain check, then a signature check per
// SignerInfo that knows SM2 with SM3 and the bank's text form.
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/rsa.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "BankContent.h"
#include "OsslBase64.h"
#include "OsslCert.h"
#include "SmGlue.h"

namespace ulvex_crypto {

// The data of a data-type content (OpenSSL 3 has a function of this name, hence the namespace); nothing for the other standard types; for any other type
// the content when it is an OCTET STRING.
ASN1_OCTET_STRING* PKCS7_get_octet_string(PKCS7* p7) {
    if (!p7 || !p7->type) return nullptr;
    if (PKCS7_type_is_data(p7)) return p7->d.data;
    // For these types the content union holds a pointer to their own structure. Returning here
    // keeps the code below from reading it as an ASN1_TYPE.
    switch (OBJ_obj2nid(p7->type)) {
        case NID_pkcs7_signed:
        case NID_pkcs7_enveloped:
        case NID_pkcs7_signedAndEnveloped:
        case NID_pkcs7_digest:
        case NID_pkcs7_encrypted:
            return nullptr;
    }
    if (p7->d.other && p7->d.other->type == V_ASN1_OCTET_STRING) return p7->d.other->value.octet_string;
    return nullptr;
}

}  // namespace ulvex_crypto

namespace {

const char kSm3DigestOid[] = "1.2.156.10197.1.401";

bool IsSm3(const ASN1_OBJECT* alg) {
    // If OpenSSL does not know the identifier, the lookup gives NID_undef, and so does any unknown
    // algorithm. Without the first test below the two would compare equal and an unknown algorithm
    // would pass for SM3.
    int nid = OBJ_txt2nid(kSm3DigestOid);
    return nid != NID_undef && OBJ_obj2nid(alg) == nid;
}

// The digest of an algorithm: SM3 for "1.2.156.10197.1.401", else by the algorithm's short name.
const EVP_MD* DigestOf(const X509_ALGOR* alg) {
    if (IsSm3(alg->algorithm)) return EVP_sm3();
    return EVP_get_digestbyname(OBJ_nid2sn(OBJ_obj2nid(alg->algorithm)));
}

// Appends a digest BIO for the algorithm to the chain.
int PKCS7_bio_add_digest_hvr(BIO** chain, const X509_ALGOR* alg) {
    // Looks the digest up before creating a BIO, so an unknown algorithm leaves the chain
    // unchanged and puts an error on OpenSSL's queue.
    const EVP_MD* md = DigestOf(alg);
    if (!md) {
        ERR_raise(ERR_LIB_PKCS7, PKCS7_R_UNKNOWN_DIGEST_TYPE);
        return 0;
    }
    BIO* b = BIO_new(BIO_f_md());
    if (!b || !BIO_set_md(b, md)) {
        BIO_free(b);
        return 0;
    }
    *chain = *chain ? BIO_push(*chain, b) : b;
    return 1;
}

bool Digest(const EVP_MD* md, const unsigned char* p, size_t n, unsigned char* out, unsigned* outLength) {
    return EVP_Digest(p, n, out, outLength, md, nullptr) == 1;
}

// Text form: the encrypted digest opened with the certificate's RSA key without padding ends with
// H(content) || H(second field).
bool VerifyTextForm(X509* signer, PKCS7_SIGNER_INFO* si, const unsigned char* content, size_t length,
                    const ulvex_crypto::BankField& second) {
    const EVP_MD* md = DigestOf(si->digest_alg);
    EVP_PKEY* key = X509_get0_pubkey(signer);
    // OpenSSL 3 returns a const key while RSA_public_decrypt takes a non-const one. A certificate
    // without an RSA key yields null and is refused.
    RSA* rsa = key ? const_cast<RSA*>(EVP_PKEY_get0_RSA(key)) : nullptr;
    if (!md || !rsa) return false;
    std::vector<unsigned char> opened(static_cast<size_t>(RSA_size(rsa)));
    int n = RSA_public_decrypt(si->enc_digest->length, si->enc_digest->data, opened.data(), rsa, RSA_NO_PADDING);
    const int h = EVP_MD_get_size(md);
    // A failed RSA operation returns -1 and is caught here too, so the offset used in the
    // comparison cannot be negative.
    if (n < 2 * h) return false;
    unsigned char want[2 * EVP_MAX_MD_SIZE];
    unsigned l1 = 0, l2 = 0;
    if (!Digest(md, content, length, want, &l1) || !Digest(md, second.data, second.length, want + h, &l2))
        return false;
    return std::memcmp(opened.data() + n - 2 * h, want, static_cast<size_t>(2 * h)) == 0;
}

}  // namespace

// X509_verify_cert calls this as it walks the chain, and a 0 stops the walk. Depth counts from 0
// at the signer's certificate, so depth 5 still passes and depth 6 fails as too long.
int verify_callback(int ok, X509_STORE_CTX* ctx) {
    if (!ok) return 0;  // a chain error is not accepted
    if (X509_STORE_CTX_get_error_depth(ctx) > 5) {
        X509_STORE_CTX_set_error(ctx, X509_V_ERR_CERT_CHAIN_TOO_LONG);
        return 0;
    }
    return 1;
}

// Returns a store filled from OpenSSL's default trust locations, with one reference for the
// caller, or null when it cannot be allocated. The callback is set on the store, and contexts
// initialised from the store take it over.
X509_STORE* create_store() {
    X509_STORE* store = X509_STORE_new();
    if (!store) {
        std::fputs("创建X509_STORE_CTX时出错\n", stdout);
        return nullptr;
    }
    X509_STORE_set_default_paths(store);
    X509_LOOKUP* lookup = X509_STORE_add_lookup(store, X509_LOOKUP_file());
    if (lookup) X509_LOOKUP_load_file(lookup, nullptr, X509_FILETYPE_DEFAULT);
    X509_STORE_set_flags(store, X509_V_FLAG_CB_ISSUER_CHECK);
    X509_STORE_set_verify_cb(store, verify_callback);
    return store;
}

// Returns 1 when the signers' chains and all their signatures hold, else 0. It checks the chains,
// hashes the content once through a BIO chain, then goes through the SignerInfos and stops at the
// first failure. The text and second buffers are filled before the signature check, so their
// contents count only when the result is 1.
int PKCS7_verify_qelb(PKCS7* p7, STACK_OF(X509) * certs, X509_STORE* store, BIO* indata, BIO*, int flags,
                      unsigned char* text, int* textLength, unsigned char* second, int* secondLength) {
    if (!p7 || !PKCS7_type_is_signed(p7) || !p7->d.sign) {
        ERR_raise(ERR_LIB_PKCS7, PKCS7_R_WRONG_CONTENT_TYPE);
        return 0;
    }
    STACK_OF(PKCS7_SIGNER_INFO)* infos = PKCS7_get_signer_info(p7);
    ASN1_OCTET_STRING* data = ulvex_crypto::PKCS7_get_octet_string(p7->d.sign->contents);
    if (!data && !indata) {  // detached content needs a content input
        ERR_raise(ERR_LIB_PKCS7, PKCS7_R_NO_CONTENT);
        return 0;
    }
    if (!data || sk_PKCS7_SIGNER_INFO_num(infos) <= 0) {
        ERR_raise(ERR_LIB_PKCS7, PKCS7_R_NO_SIGNATURES_ON_DATA);
        return 0;
    }
    // The stack is new but its certificates still belong to the message or to certs, which is why
    // it is released with sk_X509_free and not together with its elements. Its order follows the
    // SignerInfos, so index i means the same signer in both.
    STACK_OF(X509)* signers = PKCS7_get0_signers(p7, certs, flags);
    if (!signers) return 0;
    const unsigned char* content = data->data;
    const size_t length = static_cast<size_t>(data->length);
    int ok = 1;

    if (!(flags & PKCS7_NOVERIFY)) {
        // Without a store there is nothing to verify a chain against, so that is a failure and not
        // a skipped check.
        if (!store) ok = 0;
        for (int i = 0; ok && i < sk_X509_num(signers); ++i) {
            X509_STORE_CTX* ctx = X509_STORE_CTX_new();
            // The message's own certificates serve as untrusted candidates for building the chain;
            // trust comes from the store.
            ok = ctx && X509_STORE_CTX_init(ctx, store, sk_X509_value(signers, i), p7->d.sign->cert);
            if (ok) {
                X509_STORE_CTX_set_default(ctx, "smime_sign");
                X509_STORE_CTX_set0_crls(ctx, p7->d.sign->crl);
                // The call can also return a negative value on an internal error; comparing with 1
                // turns that into a failure.
                ok = X509_verify_cert(ctx) == 1;
                if (!ok)
                    ERR_raise_data(ERR_LIB_PKCS7, PKCS7_R_CERTIFICATE_VERIFY_ERROR, "Verify error:%s",
                                   X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx)));
            }
            X509_STORE_CTX_free(ctx);
        }
    }

    // The content through one digest BIO per digest algorithm.
    BIO* chain = nullptr;
    STACK_OF(X509_ALGOR)* algs = p7->d.sign->md_algs;
    for (int i = 0; ok && i < sk_X509_ALGOR_num(algs); ++i) ok = PKCS7_bio_add_digest_hvr(&chain, sk_X509_ALGOR_value(algs, i));
    BIO* mem = ok ? BIO_new_mem_buf(content, static_cast<int>(length)) : nullptr;
    if (ok && mem) {
        chain = chain ? BIO_push(chain, mem) : mem;
        // The chain owns the memory BIO from here on; clearing the pointer keeps the clean-up
        // below from freeing it twice.
        mem = nullptr;
        unsigned char buf[4096];
        // Reading is what drives the hashing: each digest BIO updates itself with the bytes that
        // pass through it. The bytes in buf are not used.
        while (BIO_read(chain, buf, sizeof buf) > 0) {
        }
    } else {
        ok = 0;
    }

    for (int i = 0; ok && i < sk_PKCS7_SIGNER_INFO_num(infos); ++i) {
        PKCS7_SIGNER_INFO* si = sk_PKCS7_SIGNER_INFO_value(infos, i);
        X509* signer = sk_X509_value(signers, i);
        ulvex_crypto::BankField t, s;
        ulvex_crypto::BankFormat form = ulvex_crypto::ParseBankContent(content, length, &t, &s);
        if (form == ulvex_crypto::BankFormat::None || !ulvex_crypto::CopyBankField(t, text, textLength) ||
            !ulvex_crypto::CopyBankField(s, second, secondLength)) {
            ERR_raise(ERR_LIB_PKCS7, PKCS7_R_WRONG_CONTENT_TYPE);
            ok = 0;
            break;
        }
        // SM3 is tested before the content form, so an SM3 signer takes the SM2 path for both
        // binary and text content.
        if (IsSm3(si->digest_alg->algorithm)) {
            ok = ulvex_crypto::Sm2VerifyContent(signer, content, length, si->enc_digest->data,
                                                static_cast<size_t>(si->enc_digest->length)) == 1;
        } else if (form == ulvex_crypto::BankFormat::Binary) {
            // OpenSSL finds the matching digest BIO in the chain and finishes a copy of its
            // context, so several signers can share one chain.
            ok = PKCS7_signatureVerify(chain, p7, si, signer) == 1;
        } else {
            ok = VerifyTextForm(signer, si, content, length, s);
        }
        if (!ok) ERR_raise(ERR_LIB_PKCS7, PKCS7_R_SIGNATURE_FAILURE);
    }
    BIO_free(mem);
    BIO_free_all(chain);
    sk_X509_free(signers);
    return ok ? 1 : 0;
}

namespace {

// Loading the system trust store takes far longer than a verification, so it is loaded once per
// process and shared (an X509_STORE may be verified against from several threads). It is loaded
// again only when the trust locations OpenSSL reads (SSL_CERT_FILE, SSL_CERT_DIR) change. The
// caller owns one reference.
X509_STORE* shared_store() {
    static std::mutex lock;
    static X509_STORE* store = nullptr;
    static std::string loadedFor;
    const char* file = std::getenv("SSL_CERT_FILE");
    const char* dir = std::getenv("SSL_CERT_DIR");
    // The separator keeps the two settings apart: file "a" with no directory gives "a\n", while
    // directory "a" with no file gives "\na".
    const std::string locations = std::string(file ? file : "") + '\n' + (dir ? dir : "");
    std::lock_guard<std::mutex> hold(lock);
    if (!store || locations != loadedFor) {
        // Drops just the cached reference. A verification still running on the old store holds its
        // own, so that store lives until it finishes.
        X509_STORE_free(store);
        // If this fails the cached pointer is null, and the next call tries again.
        store = create_store();
        loadedFor = locations;
    }
    // The extra reference belongs to the caller, who gives it back with X509_STORE_free.
    if (store && X509_STORE_up_ref(store) != 1) return nullptr;
    return store;
}

}  // namespace

// Verifies a DER message against the shared store with no flags set, so the chain check is
// included. Unparsable input and a missing store both give 0.
int P7_verify(const unsigned char* der, unsigned length, unsigned char* text, int* textLength, unsigned char* second,
              int* secondLength) {
    if (!der || length == 0) return 0;
    const unsigned char* p = der;
    PKCS7* p7 = d2i_PKCS7(nullptr, &p, static_cast<long>(length));
    if (!p7) return 0;
    X509_STORE* store = shared_store();
    int r = store ? PKCS7_verify_qelb(p7, nullptr, store, nullptr, nullptr, 0, text, textLength, second, secondLength)
                  : 0;
    X509_STORE_free(store);
    PKCS7_free(p7);
    return r;
}

// Returns 1 for a verified message, 0 for one that fails to decode or verify, and -1 for a null or
// empty string.
extern "C" int Ossl_PKCS7_Verify(const char* base64, unsigned char* text, int* textLength, unsigned char* second,
                                 int* secondLength) {
    if (!base64 || !*base64) return -1;
    const size_t n = std::strlen(base64);
    if (n > 0x7FFFFFFF) return 0;
    // Four Base64 characters carry at most three bytes, so the text's own length is room enough.
    std::vector<unsigned char> der(n);
    int len = 0;
    if (!Ossl_Base64Decode(base64, static_cast<int>(n), der.data(), &len)) return 0;
    return P7_verify(der.data(), static_cast<unsigned>(len), text, textLength, second, secondLength);
}
