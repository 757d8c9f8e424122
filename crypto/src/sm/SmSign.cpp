// SM2-aware signing and verification of data, requests and certificates.
#include <openssl/asn1t.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/objects.h>

#include <functional>

#include "Sm2.h"
#include "SmOpenssl.h"

namespace {

// Signs and verifies encoded objects through callbacks, with EC keys handled as SM2 over SM3. The
// item, request and certificate functions pass their algorithm records, signature field and an
// encoder to SignCore or VerifyCore, which produce the bytes and call the callback.
// hvr_sign_with_key and hvr_verify_with_key are such callbacks: they take the key from the user
// pointer and lead to EVP_sign_hvr and EVP_verify_hvr. There EC keys use the default identity held
// here, and other keys use OpenSSL's digest signing. sm2_sign and sm2_verify work on a digest that
// is already made.
const unsigned char kDefaultId[] = SM2_DEFAULT_ID;

// The returned key still belongs to the EVP_PKEY: callers must not free it or use it after that
// object is gone.
EC_KEY* Sm2KeyOf(EVP_PKEY* key) {
    if (!key || EVP_PKEY_get_base_id(key) != EVP_PKEY_EC) return nullptr;
    return const_cast<EC_KEY*>(EVP_PKEY_get0_EC_KEY(key));
}

// Chooses the SM2 path by key type alone; the curve is not looked at.
bool IsEcKey(EVP_PKEY* key) { return key && EVP_PKEY_get_base_id(key) == EVP_PKEY_EC; }

// Makes an algorithm record md's signature algorithm: no parameters for DSA-SHA1 (113) and
// ecdsa-with-SHA1 (416), otherwise NULL (an existing NULL is kept).
bool SetAlgorithm(X509_ALGOR* alg, const EVP_MD* md) {
    // This is the identifier of digest and key type together, such as sha256WithRSAEncryption for
    // SHA-256, not that of the digest.
    const int nid = EVP_MD_get_pkey_type(md);
    ASN1_OBJECT* oid = OBJ_nid2obj(nid);
    if (nid == NID_undef || !oid || OBJ_length(oid) == 0) {
        ERR_raise(ERR_LIB_ASN1, ASN1_R_UNKNOWN_OBJECT_TYPE);
        return false;
    }
    const ASN1_OBJECT* oldOid = nullptr;
    int oldType = V_ASN1_UNDEF;
    const void* oldValue = nullptr;
    X509_ALGOR_get0(&oldOid, &oldType, &oldValue, alg);
    if (nid == NID_dsaWithSHA1 || nid == NID_ecdsa_with_SHA1) return X509_ALGOR_set0(alg, oid, V_ASN1_UNDEF, nullptr);
    return X509_ALGOR_set0(alg, oid, V_ASN1_NULL, nullptr);
}

// The signing steps shared by the item, request and certificate signers; der makes the bytes to
// be signed after the algorithm records are set.
int SignCore(X509_ALGOR* a1, X509_ALGOR* a2, ASN1_BIT_STRING* sig, const std::function<int(unsigned char**)>& der,
             EVP_PKEY* key, const EVP_MD* md, hvr_sign_fn fn, void* user) {
    // Returns the signature length, or 0 on failure. Either algorithm record may be null and is
    // then skipped.
    if (!sig || !md || !fn) return 0;
    if ((a1 && !SetAlgorithm(a1, md)) || (a2 && !SetAlgorithm(a2, md))) return 0;
    unsigned char* buf = nullptr;
    // Encoding has to follow SetAlgorithm: a certificate's signed part contains its algorithm, so
    // bytes made earlier would not match the finished certificate.
    int len = der(&buf);
    // The key serves only to size the buffer here; the callback signs with whatever user carries.
    // With no key, or a size that is not positive, 512 bytes are set aside.
    const int room = key ? EVP_PKEY_get_size(key) : 512;
    auto* out = static_cast<unsigned char*>(OPENSSL_malloc(static_cast<size_t>(room > 0 ? room : 512)));
    if (len <= 0 || !buf || !out) {
        ERR_raise(ERR_LIB_ASN1, ERR_R_MALLOC_FAILURE);
        OPENSSL_clear_free(buf, len > 0 ? static_cast<size_t>(len) : 0);
        OPENSSL_free(out);
        return 0;
    }
    // Goes in as the room in out and comes back as the signature's length.
    unsigned outLength = static_cast<unsigned>(room > 0 ? room : 512);
    int r = fn(md, buf, static_cast<unsigned>(len), out, &outLength, user);
    // The encoded bytes are wiped and freed before the result is looked at, so both outcomes
    // release them.
    OPENSSL_clear_free(buf, static_cast<size_t>(len));
    if (r <= 0) {
        ERR_raise(ERR_LIB_ASN1, ERR_R_EVP_LIB);
        OPENSSL_free(out);
        return 0;
    }
    // sig now owns out and has dropped its former value, so out is not freed on this path.
    ASN1_STRING_set0(sig, out, static_cast<int>(outLength));
    // Clears the old count of unused bits and marks it as given, which makes it 0. Without the
    // mark the encoder works the count out from trailing zero bits, and a signature ending in 0x00
    // would lose that byte.
    sig->flags &= ~(ASN1_STRING_FLAG_BITS_LEFT | 0x07);
    sig->flags |= ASN1_STRING_FLAG_BITS_LEFT;
    return static_cast<int>(outLength);
}

// Returns -1 when the check could not be made, otherwise the callback's own result.
int VerifyCore(const X509_ALGOR* alg, const ASN1_BIT_STRING* sig, const std::function<int(unsigned char**)>& der,
               hvr_verify_fn fn, void* user) {
    if (!alg || !sig || !fn) return -1;
    const ASN1_OBJECT* oid = nullptr;
    X509_ALGOR_get0(&oid, nullptr, nullptr, alg);
    // OpenSSL also lists digests under their signature algorithm names, so RSA-SHA256 finds
    // SHA-256. An algorithm without such an entry ends in the error below.
    const EVP_MD* md = EVP_get_digestbyname(OBJ_nid2sn(OBJ_obj2nid(oid)));
    if (!md) {
        ERR_raise(ERR_LIB_ASN1, ASN1_R_UNKNOWN_MESSAGE_DIGEST_ALGORITHM);
        return -1;
    }
    unsigned char* buf = nullptr;
    int len = der(&buf);
    if (len <= 0 || !buf) {
        ERR_raise(ERR_LIB_ASN1, ERR_R_MALLOC_FAILURE);
        return -1;
    }
    int r = fn(md, buf, static_cast<unsigned>(len), sig->data, sig->length, user);
    OPENSSL_clear_free(buf, static_cast<size_t>(len));
    return r;
}

}  // namespace

extern "C" {

int sm2_sign(int type, const unsigned char* digest, unsigned length, unsigned char* signature,
             unsigned* signatureLength, EC_KEY* key) {
    if (!key || !signature || !signatureLength) return 0;
    // A key with the SM2 method goes through ECDSA_sign, which calls that method; other keys are
    // given to SM2_sign directly.
    if (EC_KEY_get_method(key) == SM2_OpenSSL()) return ECDSA_sign(type, digest, static_cast<int>(length), signature, signatureLength, key);
    int n = SM2_sign(digest, static_cast<int>(length), signature, key);
    // SM2_sign returns the length, while callers expect 1 and the length through the pointer, as
    // from ECDSA_sign.
    if (n <= 0) return n;
    *signatureLength = static_cast<unsigned>(n);
    return 1;
}

int sm2_verify(int type, const unsigned char* digest, unsigned length, const unsigned char* signature,
               int signatureLength, EC_KEY* key) {
    // A missing key gives -1, which keeps it apart from the 0 of a signature that does not match.
    if (!key) return -1;
    if (EC_KEY_get_method(key) == SM2_OpenSSL())
        return ECDSA_verify(type, digest, static_cast<int>(length), signature, signatureLength, key);
    return SM2_verify(digest, static_cast<int>(length), signature, signatureLength, key);
}

int EVP_sign_hvr(const EVP_MD* md, const unsigned char* data, unsigned length, unsigned char* signature,
                 unsigned* signatureLength, EVP_PKEY* key) {
    if (!key || !signature || !signatureLength) return 0;
    // For EC keys md is ignored: the digest is SM3 and covers the identity and public key as well
    // as the data.
    if (IsEcKey(key)) {
        EC_KEY* ec = Sm2KeyOf(key);
        unsigned char e[32];
        int r = SM2_do_sm3(kDefaultId, SM2_DEFAULT_ID_LENGTH, data, static_cast<int>(length), e, ec);
        if (r <= 0) return r;
        r = SM2_sign(e, 32, signature, ec);
        // The digest is wiped before the result is tested, so a failed signing leaves no copy
        // either.
        OPENSSL_cleanse(e, sizeof e);
        if (r <= 0) return r;
        *signatureLength = static_cast<unsigned>(r);
        return 1;
    }
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // Each step runs only if the one before it worked, and a context that could not be made gives
    // 0.
    int r = ctx && EVP_SignInit_ex(ctx, md, nullptr) && EVP_SignUpdate(ctx, data, length)
                ? EVP_SignFinal(ctx, signature, signatureLength, key)
                : 0;
    EVP_MD_CTX_free(ctx);
    return r;
}

int EVP_verify_hvr(const EVP_MD* md, const unsigned char* data, unsigned length, const unsigned char* signature,
                   int signatureLength, EVP_PKEY* key) {
    // A negative length is refused because the cast to unsigned further down would turn it into a
    // huge one.
    if (!key || !signature || signatureLength < 0) return -1;
    if (IsEcKey(key)) {
        EC_KEY* ec = Sm2KeyOf(key);
        unsigned char e[32];
        // Must match EVP_sign_hvr in identity and digest, or signatures made there would not
        // verify here.
        int r = SM2_do_sm3(kDefaultId, SM2_DEFAULT_ID_LENGTH, data, static_cast<int>(length), e, ec);
        if (r <= 0) return r;
        return SM2_verify(e, 32, signature, signatureLength, ec);
    }
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // A failed setup gives -1, so it is not mistaken for the 0 of a wrong signature.
    int r = ctx && EVP_VerifyInit_ex(ctx, md, nullptr) && EVP_VerifyUpdate(ctx, data, length)
                ? EVP_VerifyFinal(ctx, signature, static_cast<unsigned>(signatureLength), key)
                : -1;
    EVP_MD_CTX_free(ctx);
    return r;
}

// algor1 and algor2 may lie inside data, since SignCore fills them in before the item is encoded.
int ASN1_item_sign_hvr(const ASN1_ITEM* it, X509_ALGOR* algor1, X509_ALGOR* algor2, ASN1_BIT_STRING* sig,
                       void* data, EVP_PKEY* key, const EVP_MD* md, hvr_sign_fn fn, void* user) {
    if (!it || !data) return 0;
    return SignCore(
        algor1, algor2, sig,
        [&](unsigned char** out) { return ASN1_item_i2d(static_cast<ASN1_VALUE*>(data), out, it); }, key, md, fn,
        user);
}

int X509_REQ_sign_hvr(X509_REQ* req, EVP_PKEY* key, const EVP_MD* md, hvr_sign_fn fn, void* user) {
    if (!req) return 0;
    const ASN1_BIT_STRING* sig = nullptr;
    const X509_ALGOR* alg = nullptr;
    // sig and alg point into req, so SignCore writes the new algorithm and signature straight into
    // the request.
    X509_REQ_get0_signature(req, &sig, &alg);
    // The request's own records: OpenSSL 3 hands them out const only.
    return SignCore(
        const_cast<X509_ALGOR*>(alg), nullptr, const_cast<ASN1_BIT_STRING*>(sig),
        [&](unsigned char** out) { return i2d_re_X509_REQ_tbs(req, out); }, key, md, fn, user);
}

int X509_sign_hvr(X509* x, EVP_PKEY* key, const EVP_MD* md, hvr_sign_fn fn, void* user) {
    if (!x) return 0;
    const ASN1_BIT_STRING* sig = nullptr;
    const X509_ALGOR* outer = nullptr;
    X509_get0_signature(&sig, &outer, x);
    // A certificate names its algorithm twice, inside the signed part and beside the signature,
    // and the two must agree. i2d_re_X509_tbs drops the cached encoding, so the signed bytes hold
    // the algorithm just set.
    return SignCore(
        const_cast<X509_ALGOR*>(X509_get0_tbs_sigalg(x)), const_cast<X509_ALGOR*>(outer),
        const_cast<ASN1_BIT_STRING*>(sig), [&](unsigned char** out) { return i2d_re_X509_tbs(x, out); }, key, md, fn,
        user);
}

// The key argument is not read; the callback has to get its key through user.
int ASN1_item_verify_hvr(const ASN1_ITEM* it, const X509_ALGOR* algor, const ASN1_BIT_STRING* sig, void* data,
                         EVP_PKEY*, hvr_verify_fn fn, void* user) {
    if (!it || !data) return -1;
    return VerifyCore(
        algor, sig, [&](unsigned char** out) { return ASN1_item_i2d(static_cast<ASN1_VALUE*>(data), out, it); }, fn,
        user);
}

// The request's single algorithm record chooses the digest, and the key again comes through user.
int X509_REQ_verify_hvr(X509_REQ* req, EVP_PKEY*, hvr_verify_fn fn, void* user) {
    if (!req) return -1;
    const ASN1_BIT_STRING* sig = nullptr;
    const X509_ALGOR* alg = nullptr;
    X509_REQ_get0_signature(req, &sig, &alg);
    return VerifyCore(alg, sig, [&](unsigned char** out) { return i2d_re_X509_REQ_tbs(req, out); }, fn, user);
}

}  // extern "C"

// Here user must be an EVP_PKEY pointer. It is borrowed for the call and not freed.
int hvr_sign_with_key(const EVP_MD* md, const unsigned char* data, unsigned length, unsigned char* signature,
                      unsigned* signatureLength, void* user) {
    return EVP_sign_hvr(md, data, length, signature, signatureLength, static_cast<EVP_PKEY*>(user));
}

int hvr_verify_with_key(const EVP_MD* md, const unsigned char* data, unsigned length, const unsigned char* signature,
                        int signatureLength, void* user) {
    // The result passes unchanged through VerifyCore to the caller: 1 valid, 0 or negative
    // otherwise.
    return EVP_verify_hvr(md, data, length, signature, signatureLength, static_cast<EVP_PKEY*>(user));
}
