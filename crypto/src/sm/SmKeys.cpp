// SM2-aware key decoding and public-key information.
#include <openssl/err.h>
#include <openssl/objects.h>

#include "Sm2.h"
#include "SmOpenssl.h"

namespace {

// A new SM2 key carrying the SM2 method.
EC_KEY* NewSm2Key() {
    EC_KEY* key = SM2_KEY_new_by_curve_name(SM2_CURVE_ALIAS_NID);
    // The method decides which code OpenSSL's ECDSA calls run for this key, so a key that cannot
    // carry it is not handed out.
    if (key && !EC_KEY_set_method(key, SM2_OpenSSL())) {
        EC_KEY_free(key);
        return nullptr;
    }
    return key;
}

// Puts an EC key into *a (or a new key object). Frees what it made on failure.
EVP_PKEY* Assign(EVP_PKEY** a, EC_KEY* key) {
    // A key object the caller passes in is reused and is not freed on failure. The EC key is taken
    // over in either case, so callers must not free it after this call.
    EVP_PKEY* pkey = (a && *a) ? *a : EVP_PKEY_new();
    if (!pkey || !EVP_PKEY_assign_EC_KEY(pkey, key)) {
        EC_KEY_free(key);
        if (pkey && !(a && *a == pkey)) EVP_PKEY_free(pkey);
        return nullptr;
    }
    if (a) *a = pkey;
    return pkey;
}

// True when the group is the SM2 curve, whatever NID it carries.
bool IsSm2Curve(const EC_GROUP* group) {
    EC_GROUP* sm2 = SM2_GROUP_new_by_curve_name(SM2_CURVE_ALIAS_NID);
    // EC_GROUP_cmp gives 0 only for equal groups; a difference, an error or a failed group
    // creation all count as not SM2.
    bool same = sm2 && EC_GROUP_cmp(sm2, group, nullptr) == 0;
    EC_GROUP_free(sm2);
    return same;
}

}  // namespace

extern "C" {

// An EC public key is read as a bare encoded point, which names no curve, so the curve comes from
// the new SM2 key. Other key types go to OpenSSL unchanged.
EVP_PKEY* d2i_PublicKey_hvr(int type, EVP_PKEY** a, const unsigned char** in, long length) {
    if (type != EVP_PKEY_EC) return d2i_PublicKey(type, a, in, length);
    if (!in || !*in || length <= 0) return nullptr;
    EC_KEY* key = NewSm2Key();
    if (!key || !EC_KEY_oct2key(key, *in, static_cast<size_t>(length), nullptr)) {
        EC_KEY_free(key);
        return nullptr;
    }
    EVP_PKEY* pkey = Assign(a, key);
    // The whole buffer was taken as one point, so the caller's pointer moves by the full length,
    // and only on success.
    if (pkey) *in += length;
    return pkey;
}

EVP_PKEY* d2i_PrivateKey_hvr(int type, EVP_PKEY** a, const unsigned char** in, long length) {
    if (type != EVP_PKEY_EC) return d2i_PrivateKey(type, a, in, length);
    if (!in || !*in || length <= 0) return nullptr;
    EC_KEY* key = NewSm2Key();
    // Decoding into a key that already has a group lets an ECPrivateKey without curve parameters
    // be read on the SM2 curve. On failure the key passed in stays ours to free.
    if (!key || !d2i_ECPrivateKey(&key, in, length)) {
        EC_KEY_free(key);
        return nullptr;
    }
    return Assign(a, key);
}

// Decodes the key held in public-key information; the caller owns the result. Keys that are not EC
// go to OpenSSL.
EVP_PKEY* X509_PUBKEY_get_hvr(X509_PUBKEY* pub) {
    if (!pub) return nullptr;
    ASN1_OBJECT* algorithm = nullptr;
    const unsigned char* bits = nullptr;
    int length = 0;
    if (!X509_PUBKEY_get0_param(&algorithm, &bits, &length, nullptr, pub) || !bits || length <= 0) return nullptr;
    if (OBJ_obj2nid(algorithm) != NID_X9_62_id_ecPublicKey) return X509_PUBKEY_get(pub);
    EC_KEY* key = NewSm2Key();
    // The algorithm's curve parameters are not read: the point is decoded on the SM2 curve, and
    // one that does not lie on it is refused here.
    if (!key || !EC_KEY_oct2key(key, bits, static_cast<size_t>(length), nullptr)) {
        EC_KEY_free(key);
        return nullptr;
    }
    EVP_PKEY* pkey = Assign(nullptr, key);
    // Mode 1 sets the flag that has curve parameters written with the key; the -1 used in
    // X509_PUBKEY_set_hvr only reads it.
    if (pkey) EVP_PKEY_save_parameters(pkey, 1);
    return pkey;
}

EVP_PKEY* X509_get_pubkey_hvr(X509* x) { return x ? X509_PUBKEY_get_hvr(X509_get_X509_PUBKEY(x)) : nullptr; }

EVP_PKEY* X509_REQ_get_pubkey_hvr(X509_REQ* req) {
    return req ? X509_PUBKEY_get_hvr(X509_REQ_get_X509_PUBKEY(req)) : nullptr;
}

// Builds new public-key information and puts it in *x only once it is complete, so the EC path
// leaves the old value in place on failure.
int X509_PUBKEY_set_hvr(X509_PUBKEY** x, EVP_PKEY* key) {
    if (!x || !key) return 0;
    if (EVP_PKEY_get_base_id(key) != EVP_PKEY_EC || !EVP_PKEY_save_parameters(key, -1)) return X509_PUBKEY_set(x, key);
    const EC_KEY* ec = EVP_PKEY_get0_EC_KEY(key);
    const EC_GROUP* group = ec ? EC_KEY_get0_group(ec) : nullptr;
    const EC_POINT* point = ec ? EC_KEY_get0_public_key(ec) : nullptr;
    if (!group || !point) return 0;

    int ptype;
    void* pval = nullptr;
    const int curve = EC_GROUP_get_curve_name(group);
    if ((EC_GROUP_get_asn1_flag(group) & OPENSSL_EC_NAMED_CURVE) && curve != NID_undef) {
        // The SM2 curve under the alias 415 is written with its own identifier.
        int nid = (curve == SM2_CURVE_ALIAS_NID && IsSm2Curve(group)) ? OBJ_txt2nid("1.2.156.10197.1.301") : curve;
        ASN1_OBJECT* oid = OBJ_nid2obj(nid);
        // An identifier number can exist without an object identifier, and writing it would give
        // an empty curve name.
        if (!oid || OBJ_length(oid) == 0) return 0;
        ptype = V_ASN1_OBJECT;
        pval = oid;
    } else {
        // A group without a usable name is written out as its full parameters. Unlike the object
        // above, this string is owned here until set0_param takes it.
        ASN1_STRING* params = ASN1_STRING_new();
        unsigned char* der = nullptr;
        int len = i2d_ECPKParameters(group, &der);
        if (!params || len <= 0) {
            ASN1_STRING_free(params);
            OPENSSL_free(der);
            return 0;
        }
        // From here params owns der, so freeing params frees both.
        ASN1_STRING_set0(params, der, len);
        ptype = V_ASN1_SEQUENCE;
        pval = params;
    }
    unsigned char* octets = nullptr;
    // The uncompressed form is 0x04, X and Y: 65 bytes on a 256-bit curve.
    size_t n = EC_POINT_point2buf(group, point, POINT_CONVERSION_UNCOMPRESSED, &octets, nullptr);
    X509_PUBKEY* pub = X509_PUBKEY_new();
    if (n == 0 || !pub ||
        !X509_PUBKEY_set0_param(pub, OBJ_nid2obj(NID_X9_62_id_ecPublicKey), ptype, pval, octets, static_cast<int>(n))) {
        // A failed call has not taken over the parameters or the octets. The curve object from
        // OpenSSL's table is not freed.
        if (ptype == V_ASN1_SEQUENCE) ASN1_STRING_free(static_cast<ASN1_STRING*>(pval));
        OPENSSL_free(octets);
        X509_PUBKEY_free(pub);
        return 0;
    }
    X509_PUBKEY_free(*x);
    *x = pub;
    return 1;
}

// A certificate's and a request's public-key information cannot be replaced in OpenSSL 3; they
// are set from the DER that X509_PUBKEY_set_hvr builds, decoded back into a key object.
static EVP_PKEY* ReencodedKey(EVP_PKEY* key) {
    // Must start as null, because X509_PUBKEY_set_hvr frees whatever the pointer holds when it
    // replaces it.
    X509_PUBKEY* pub = nullptr;
    if (!X509_PUBKEY_set_hvr(&pub, key)) return nullptr;
    unsigned char* der = nullptr;
    int len = i2d_X509_PUBKEY(pub, &der);
    X509_PUBKEY_free(pub);
    if (len <= 0) return nullptr;
    // d2i_PUBKEY moves the pointer it is given, so a copy is passed and der still points at the
    // start for the free.
    const unsigned char* p = der;
    EVP_PKEY* out = d2i_PUBKEY(nullptr, &p, len);
    OPENSSL_free(der);
    return out;
}

int X509_set_pubkey_hvr(X509* x, EVP_PKEY* key) {
    if (!x || !key) return 0;
    EVP_PKEY* k = ReencodedKey(key);
    int r = k ? X509_set_pubkey(x, k) : 0;
    // The certificate keeps its own hold on the key, so this reference is dropped whether or not
    // the set worked.
    EVP_PKEY_free(k);
    return r;
}

// Works as X509_set_pubkey_hvr does, for a request: the caller's key is only read, and the
// re-encoded one is set and released.
int X509_REQ_set_pubkey_hvr(X509_REQ* req, EVP_PKEY* key) {
    if (!req || !key) return 0;
    EVP_PKEY* k = ReencodedKey(key);
    int r = k ? X509_REQ_set_pubkey(req, k) : 0;
    EVP_PKEY_free(k);
    return r;
}

}  // extern "C"
