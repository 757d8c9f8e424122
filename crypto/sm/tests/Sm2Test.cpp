// SM2: the curve, the standard's worked examples (fixed k), agreement with OpenSSL's SM2 in both
// directions, full-length signatures, and the rejection of bad signatures and ciphertexts.
#include <gtest/gtest.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <string.h>

#include <initializer_list>
#include <memory>
#include <thread>

#include "Sm2.h"
#include "Sm2Internal.h"
#include "Sm3.h"
#include "TestUtil.h"

using namespace smtest;
using ulvex::sm2::KeyPtr;

namespace {

// Makes drawNonce hand out the given values, one per draw, while the object lives.
class FixedNonce {
public:
    // Converts the hex values first and registers the object last, so a draw finds a filled list.
    // The hook keeps the raw address of this object, so the object must stay where it was built
    // until its destructor runs.
    FixedNonce(std::initializer_list<const char*> values) {
        for (const char* v : values) m_values.push_back(bnHex(v));
        ulvex::sm2::setNonceSource(&FixedNonce::source, this);
    }
    // A single small nonce given as a number, for tests that search through k = 1, 2, 3 and so on.
    explicit FixedNonce(unsigned long value) {
        m_values.push_back(BN_new());
        BN_set_word(m_values.back(), value);
        ulvex::sm2::setNonceSource(&FixedNonce::source, this);
    }
    // Unhooks the source before freeing the numbers, so no later draw can reach freed memory. It
    // clears the hook instead of putting back an earlier one, so the lifetimes of two objects must
    // not overlap.
    ~FixedNonce() {
        ulvex::sm2::setNonceSource(nullptr, nullptr);
        for (BIGNUM* b : m_values) BN_free(b);
    }

private:
    // Callback behind drawNonce. It copies the next value into k and ignores the bound. Once the
    // list is used up it returns 0, so code that draws more often than a test planned gets a
    // failure and not a repeated nonce: with one value the first draw succeeds and the second
    // fails.
    static int source(BIGNUM* k, const BIGNUM*, void* arg) {
        auto* self = static_cast<FixedNonce*>(arg);
        if (self->m_next >= self->m_values.size()) return 0;
        return BN_copy(k, self->m_values[self->m_next++]) != nullptr;
    }
    std::vector<BIGNUM*> m_values;
    size_t m_next = 0;
};

struct PkeyFree { void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); } };
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Uses EXPECT because gtest's ASSERT macros need a function that returns void. The null test comes
// first, so key generation is not tried on a missing key.
KeyPtr newSm2Key() {
    KeyPtr key(SM2_KEY_new_by_curve_name(NID_sm2));
    EXPECT_TRUE(key && EC_KEY_generate_key(key.get()));
    return key;
}

// Uncompressed form at a fixed 65 bytes: the 0x04 prefix, x at offsets 1 to 32 and y at 33 to 64.
// Leading zero bytes of a coordinate are kept, which the tests that index into the result depend
// on.
Bytes publicPoint(EC_KEY* key) {
    Bytes out(65);
    EC_POINT_point2oct(EC_KEY_get0_group(key), EC_KEY_get0_public_key(key), POINT_CONVERSION_UNCOMPRESSED, out.data(),
                       out.size(), nullptr);
    return out;
}

// Pads on the left to 32 bytes, so a private key with leading zero bytes still has the length that
// Ossl_SM2_Sign is given.
Bytes privateBytes(EC_KEY* key) {
    Bytes out(32);
    BN_bn2binpad(EC_KEY_get0_private_key(key), out.data(), 32);
    return out;
}

// The same key as an OpenSSL SM2 key (OpenSSL's own SM2 code runs on it).
PkeyPtr toOpenssl(EC_KEY* key) {
    // The builder refers to these bytes until OSSL_PARAM_BLD_to_param copies them, so the vector
    // has to outlive that call.
    Bytes pub = publicPoint(key);
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0);
    OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, pub.data(), pub.size());
    const BIGNUM* d = EC_KEY_get0_private_key(key);
    // A key without a private part becomes a public-only OpenSSL key. The selection passed to
    // EVP_PKEY_fromdata below must agree with this choice.
    if (d) OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_PRIV_KEY, d);
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr);
    EVP_PKEY* pkey = nullptr;
    EVP_PKEY_fromdata_init(ctx);
    EVP_PKEY_fromdata(ctx, &pkey, d ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params);
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);
    // If the import failed, pkey is still null and the caller receives an empty pointer.
    return PkeyPtr(pkey);
}

// The project's key made from an OpenSSL SM2 key.
KeyPtr fromOpenssl(EVP_PKEY* pkey) {
    // Starts as null so that EVP_PKEY_get_bn_param allocates the number. The key setters below
    // take copies, so d and p are freed here, and d is wiped first because it is the private key.
    BIGNUM* d = nullptr;
    unsigned char pub[65];
    size_t pubLen = 0;
    EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_PRIV_KEY, &d);
    EVP_PKEY_get_octet_string_param(pkey, OSSL_PKEY_PARAM_PUB_KEY, pub, sizeof pub, &pubLen);
    KeyPtr key(SM2_KEY_new_by_curve_name(NID_sm2));
    EC_POINT* p = EC_POINT_new(EC_KEY_get0_group(key.get()));
    EC_POINT_oct2point(EC_KEY_get0_group(key.get()), p, pub, pubLen, nullptr);
    EC_KEY_set_public_key(key.get(), p);
    EC_KEY_set_private_key(key.get(), d);
    EC_POINT_free(p);
    BN_clear_free(d);
    return key;
}

// Message signatures through EVP with the default identity.
EVP_MD_CTX* sm2DigestContext(EVP_PKEY* pkey, bool sign) {
    // Builds the context by hand because the identity goes into the Z value hashed ahead of the
    // message, so it has to be set before the init call. A key context attached with
    // EVP_MD_CTX_set_pkey_ctx stays the caller's property, so release the result with
    // freeDigestContext and not with EVP_MD_CTX_free alone.
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new(pkey, nullptr);
    EVP_PKEY_CTX_set1_id(pctx, SM2_DEFAULT_ID, SM2_DEFAULT_ID_LENGTH);
    EVP_MD_CTX_set_pkey_ctx(md, pctx);
    EVP_MD* sm3 = EVP_MD_fetch(nullptr, "SM3", nullptr);
    int ok = sign ? EVP_DigestSignInit(md, nullptr, sm3, nullptr, pkey)
                  : EVP_DigestVerifyInit(md, nullptr, sm3, nullptr, pkey);
    EXPECT_EQ(ok, 1);
    EVP_MD_free(sm3);
    return md;
}
void freeDigestContext(EVP_MD_CTX* md) {
    // The key context has to be fetched and freed while md still exists, since md holds the
    // pointer to it.
    EVP_PKEY_CTX_free(EVP_MD_CTX_get_pkey_ctx(md));
    EVP_MD_CTX_free(md);
}

bool opensslVerifies(EVP_PKEY* pkey, const Bytes& msg, const Bytes& sig) {
    EVP_MD_CTX* md = sm2DigestContext(pkey, false);
    int r = EVP_DigestVerify(md, sig.data(), sig.size(), msg.data(), msg.size());
    freeDigestContext(md);
    // EVP_DigestVerify returns 0 for a mismatch and may return a negative value for other errors.
    // Both count as not verified here.
    return r == 1;
}

Bytes opensslSigns(EVP_PKEY* pkey, const Bytes& msg) {
    EVP_MD_CTX* md = sm2DigestContext(pkey, true);
    // A DER signature with 256-bit r and s takes at most 2 + 2 * (2 + 33) = 72 bytes, so 80 is
    // enough. len carries the capacity in and the real length out.
    Bytes sig(80);
    size_t len = sig.size();
    EXPECT_EQ(EVP_DigestSign(md, sig.data(), &len, msg.data(), msg.size()), 1);
    sig.resize(len);
    freeDigestContext(md);
    return sig;
}

// Computes e from the default identity, the public key and the message. SM2_sign and SM2_verify
// take this digest, while OpenSSL's EVP calls take the message and derive the same value
// themselves. Since the public key goes in, the same message gives different digests under
// different keys.
Bytes digestOf(EC_KEY* key, const Bytes& msg) {
    Bytes e(32);
    EXPECT_EQ(SM2_do_sm3(reinterpret_cast<const unsigned char*>(SM2_DEFAULT_ID), SM2_DEFAULT_ID_LENGTH, msg.data(),
                         (int)msg.size(), e.data(), key),
              32);
    return e;
}

Bytes signMessage(EC_KEY* key, const Bytes& msg) {
    Bytes e = digestOf(key, msg), sig(SM2_MAX_DER_SIGNATURE);
    int len = SM2_sign(e.data(), 32, sig.data(), key);
    EXPECT_GT(len, 0);
    // A failed signature becomes an empty vector. Passing a negative len straight to resize would
    // turn into a huge size.
    sig.resize(len > 0 ? len : 0);
    return sig;
}

// Encodes r and s without a range check, so tests can also build signatures holding 0 or n.
Bytes derSignature(const BIGNUM* r, const BIGNUM* s) {
    ECDSA_SIG* sig = ECDSA_SIG_new();
    // ECDSA_SIG_set0 takes ownership of its arguments, so it gets duplicates and the caller keeps
    // r and s.
    ECDSA_SIG_set0(sig, BN_dup(r), BN_dup(s));
    unsigned char* der = nullptr;
    int len = i2d_ECDSA_SIG(sig, &der);
    Bytes out(der, der + len);
    OPENSSL_free(der);
    ECDSA_SIG_free(sig);
    return out;
}

// The curve of the standard's worked examples (not the SM2 curve): the functions run on any group.
KeyPtr exampleCurveKey(const char* d, const char* x, const char* y) {
    // Builds the group from explicit parameters, derives the public key as d * G and compares it
    // with the published x and y. A mistyped constant therefore shows up here and not as a
    // puzzling signature mismatch later.
    BIGNUM *p = bnHex("8542D69E4C044F18E8B92435BF6FF7DE457283915C45517D722EDB8B08F1DFC3"),
           *a = bnHex("787968B4FA32C3FD2417842E73BBFEFF2F3C848B6831D7E0EC65228B3937E498"),
           *b = bnHex("63E4C6D3B23B0C849CF84241484BFE48F61D59A5B16BA06E6E12D1DA27C5249A"),
           *gx = bnHex("421DEBD61B62EAB6746434EBC3CC315E32220B3BADD50BDC4C4E6C147FEDD43D"),
           *gy = bnHex("0680512BCBB42C07D47349D2153B70C4E5D7FDFCBFA36EA1A85841B9E46E09A2"),
           *n = bnHex("8542D69E4C044F18E8B92435BF6FF7DD297720630485628D5AE74EE7C32E79B7"), *h = BN_new(),
           *priv = bnHex(d), *px = BN_new(), *py = BN_new();
    BN_one(h);
    EC_GROUP* group = EC_GROUP_new_curve_GFp(p, a, b, nullptr);
    EC_POINT* g = EC_POINT_new(group);
    EC_POINT_set_affine_coordinates(group, g, gx, gy, nullptr);
    // The generator and order must be in place before the key is filled in: EC_POINT_mul below
    // multiplies the group's generator by priv.
    EC_GROUP_set_generator(group, g, n, h);
    KeyPtr key(EC_KEY_new());
    // The group is set first because the private and public key setters need one. EC_KEY stores
    // its own copies of group, number and point, which is why the locals can be freed at the end.
    EC_KEY_set_group(key.get(), group);
    EC_KEY_set_private_key(key.get(), priv);
    EC_POINT* pub = EC_POINT_new(group);
    EC_POINT_mul(group, pub, priv, nullptr, nullptr, nullptr);
    EC_KEY_set_public_key(key.get(), pub);
    EC_POINT_get_affine_coordinates(group, pub, px, py, nullptr);
    BIGNUM *ex = bnHex(x), *ey = bnHex(y);
    EXPECT_EQ(BN_cmp(px, ex), 0) << "public x of the example key";
    EXPECT_EQ(BN_cmp(py, ey), 0) << "public y of the example key";
    for (BIGNUM* v : {p, a, b, gx, gy, n, h, priv, px, py, ex, ey}) BN_free(v);
    EC_POINT_free(g);
    EC_POINT_free(pub);
    EC_GROUP_free(group);
    return key;
}

// Upper-case hex in whole bytes, matching the expected strings. It is not padded to 64 digits, so
// a value below 2^248 gives a shorter text.
std::string bnText(const BIGNUM* b) {
    char* t = BN_bn2hex(b);
    std::string s(t);
    OPENSSL_free(t);
    return s;
}

const unsigned char* ucs(const char* s) { return reinterpret_cast<const unsigned char*>(s); }

}  // namespace

TEST(Sm2Group, BothNamesGiveTheSm2CurveNamedSm2) {
    EC_GROUP* reference = EC_GROUP_new_by_curve_name(NID_sm2);
    for (int nid : {SM2_CURVE_ALIAS_NID, NID_sm2}) {
        EC_GROUP* g = SM2_GROUP_new_by_curve_name(nid);
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(EC_GROUP_get_curve_name(g), NID_sm2);
        EXPECT_EQ(EC_GROUP_cmp(g, reference, nullptr), 0) << nid;  // same p, a, b, G, n, h
        // EC_GROUP_cmp does not compare seeds, so the presence of a 20-byte seed is checked
        // separately.
        EXPECT_EQ(EC_GROUP_get_seed_len(g), 20u);
        EC_GROUP_free(g);
    }
    // An identifier other than the two SM2 ones must still give its own curve.
    EC_GROUP* other = SM2_GROUP_new_by_curve_name(NID_secp384r1);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(EC_GROUP_get_curve_name(other), NID_secp384r1);
    EC_GROUP_free(other);
    EC_GROUP_free(reference);
}

// Follows the signing steps in order: Z from the identity and key, e from Z and the message, then
// r and s from e and the fixed k. A mismatch in an early step explains those after it.
TEST(Sm2Example, SignatureOfTheStandard) {
    KeyPtr key = exampleCurveKey("128B2FA8BD433C6C068C8D803DFF79792A519A55171B1B650C23661D15897263",
                                 "0AE4C7798AA0F119471BEE11825BE46202BB79E2A5844495E97C04FF4DF2548A",
                                 "7C0240F88F1CD4E16352A73C17B7F16F07353E53A176D684A9FE0C6BB798E857");
    const char* id = "ALICE123@YAHOO.COM";
    unsigned char z[32], e[32];
    ASSERT_EQ(SM2_do_sm3_id(ucs(id), strlen(id), z, key.get()), 32);
    EXPECT_EQ(toHex(z, 32), "F4A38489E32B45B6F876E3AC2168CA392362DC8F23459C1D1146FC3DBFB7BC9A");
    ASSERT_EQ(SM2_do_sm3(ucs(id), strlen(id), ucs("message digest"), 14, e, key.get()), 32);
    EXPECT_EQ(toHex(e, 32), "B524F552CD82B8B028476E005C377FB19A87E6FC682D48BB5D42E3D9B9EFFE76");

    // Holds one value, so signing has to succeed on its first draw.
    FixedNonce k({"6CB28D99385C175C94F94E934817663FC176D925DD72B727260DBAAE1FB2F96F"});
    ECDSA_SIG* sig = sm2_do_sign(e, 32, nullptr, nullptr, key.get());
    ASSERT_NE(sig, nullptr);
    EXPECT_EQ(bnText(ECDSA_SIG_get0_r(sig)), "40F1EC59F793D9F49E09DCEF49130D4194F79FB1EED2CAA55BACDB49C4E755D1");
    EXPECT_EQ(bnText(ECDSA_SIG_get0_s(sig)), "6FC6DAC32C5D5CF10C77DFB20F7C2EB667A457872FB09EC56327A67EC7DEEBE7");
    EXPECT_EQ(sm2_do_verify(e, 32, sig, key.get()), 1);
    // One flipped digest bit must give the plain answer 0, not an error code.
    e[0] ^= 1;
    EXPECT_EQ(sm2_do_verify(e, 32, sig, key.get()), 0);
    ECDSA_SIG_free(sig);
}

TEST(Sm2Example, EncryptionOfTheStandard) {
    KeyPtr key = exampleCurveKey("1649AB77A00637BD5E2EFE283FBF353534AA7F7CB89463F208DDBC2920BB0DA0",
                                 "435B39CCA8F3B508C1488AFC67BE491A0F7BA07E581A0E4849A5CF70628A7E0A",
                                 "75DDBA78F15FEECB4C7895E2C1CDF5FE01DEBB2CDBADF45399CCF77BBA076A42");
    const char* msg = "encryption standard";
    // For 19 plaintext bytes the DER needs at most 35 + 35 for the coordinates, 34 for the hash,
    // 21 for the text and 2 for the outer header, 127 in total.
    Bytes der(200);
    int len;
    {
        FixedNonce k({"4C62EEFD6ECFC2B95B92FD6C3D9575148AFA17425546D49018E5388D49DD7B4F"});
        len = SM2_encrypt((int)strlen(msg), ucs(msg), der.data(), key.get());
    }
    ASSERT_GT(len, 0);
    // d2i advances the pointer it is given, so a copy is passed and der.data() can still be used
    // for the decryption below.
    const unsigned char* p = der.data();
    SM2_CIPHER* c = d2i_SM2_CIPHER(nullptr, &p, len);
    ASSERT_NE(c, nullptr);
    BIGNUM* x = ASN1_INTEGER_to_BN(c->x, nullptr);
    BIGNUM* y = ASN1_INTEGER_to_BN(c->y, nullptr);
    EXPECT_EQ(bnText(x), "245C26FB68B1DDDDB12C4B6BF9F2B6D5FE60A383B0D18D1C4144ABF17F6252E7");
    EXPECT_EQ(bnText(y), "76CB9264C2A7E88E52B19903FDC47378F605E36811F5C07423A24B84400F01B8");
    EXPECT_EQ(toHex(c->hash->data, c->hash->length), "9C3D7360C30156FAB7C80A0276712DA9D8094A634B766D3A285E07480653426D");
    EXPECT_EQ(toHex(c->cipherText->data, c->cipherText->length), "650053A89B41C418B0C3AAD00D886C00286467");
    BN_free(x);
    BN_free(y);
    SM2_CIPHER_free(c);

    unsigned char back[64];
    ASSERT_EQ(SM2_decrypt(len, der.data(), back, key.get()), (int)strlen(msg));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(back), strlen(msg)), msg);
}

TEST(Sm2Interop, SignaturesVerifyBothWaysWithOpenssl) {
    // Message lengths run 1, 98, 195 up to 680, so they cross SM3's 64-byte blocks at varied
    // offsets and msg[0] exists in every round.
    for (int i = 0; i < 8; ++i) {
        KeyPtr key = newSm2Key();
        PkeyPtr pkey = toOpenssl(key.get());
        ASSERT_TRUE(pkey);
        Bytes msg = randomBytes(1 + 97 * i);
        EXPECT_TRUE(opensslVerifies(pkey.get(), msg, signMessage(key.get(), msg)));

        Bytes theirs = opensslSigns(pkey.get(), msg);
        Bytes e = digestOf(key.get(), msg);
        EXPECT_EQ(SM2_verify(e.data(), 32, theirs.data(), (int)theirs.size(), key.get()), 1);
        msg[0] ^= 0x80;
        // SM2_verify sees only the digest, so it has to be recomputed for the changed message to
        // have an effect.
        e = digestOf(key.get(), msg);
        EXPECT_EQ(SM2_verify(e.data(), 32, theirs.data(), (int)theirs.size(), key.get()), 0);
    }
}

// A coordinate has a zero top byte in about 1 of 256 keys. If it entered Z as 31 bytes, Z would
// differ from OpenSSL's and verification would fail for just those keys, which is why the test
// searches for them.
TEST(Sm2Interop, PublicCoordinatesWithLeadingZeroBytesEnterZAtFullLength) {
    bool xFound = false, yFound = false;
    for (int i = 0; i < 4000 && !(xFound && yFound); ++i) {
        KeyPtr key = newSm2Key();
        Bytes pub = publicPoint(key.get());
        bool xZero = pub[1] == 0, yZero = pub[33] == 0;
        // Skips keys that show nothing new. With x already found, a key whose x alone starts with
        // zero is skipped, but one whose y starts with zero still runs while yFound is false.
        if ((!xZero || xFound) && (!yZero || yFound)) continue;
        xFound |= xZero;
        yFound |= yZero;
        PkeyPtr pkey = toOpenssl(key.get());
        Bytes msg = randomBytes(40);
        EXPECT_TRUE(opensslVerifies(pkey.get(), msg, signMessage(key.get(), msg))) << toHex(pub);
        unsigned char z[32];
        // Starts at -1 so the check below proves that the call wrote the length.
        int zLen = -1;
        Ossl_Z_SM3(pub.data(), (unsigned)pub.size(), ucs(SM2_DEFAULT_ID), SM2_DEFAULT_ID_LENGTH, z, &zLen);
        EXPECT_EQ(zLen, 32);
    }
    // Guards against a pass without the case having occurred. With 4000 tries the chance of
    // missing either kind is well below one in a million.
    EXPECT_TRUE(xFound && yFound);
}

TEST(Sm2Interop, CiphertextsDecryptBothWaysWithOpenssl) {
    // The key stream comes in 32-byte SM3 outputs, so these lengths cover a partial output,
    // exactly one, and 31 full outputs plus 8 bytes.
    for (size_t len : {1, 32, 1000}) {
        KeyPtr key = newSm2Key();
        PkeyPtr pkey = toOpenssl(key.get());
        Bytes msg = randomBytes(len);

        // The DER adds at most 35 + 35 + 34 bytes for point and hash, plus 4 for the text's header
        // and 4 for the outer one: 112, within the 120 allowed.
        Bytes ours(len + 120);
        int n = SM2_encrypt((int)len, msg.data(), ours.data(), key.get());
        ASSERT_GT(n, 0);
        Bytes back(len);
        ASSERT_EQ(SM2_decrypt(n, ours.data(), back.data(), key.get()), (int)len);
        EXPECT_EQ(back, msg);

        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(pkey.get(), nullptr);
        ASSERT_EQ(EVP_PKEY_decrypt_init(ctx), 1);
        Bytes theirBack(len + 16);
        size_t outLen = theirBack.size();
        ASSERT_EQ(EVP_PKEY_decrypt(ctx, theirBack.data(), &outLen, ours.data(), (size_t)n), 1) << len;
        theirBack.resize(outLen);
        EXPECT_EQ(theirBack, msg);

        ASSERT_EQ(EVP_PKEY_encrypt_init(ctx), 1);
        Bytes theirs(len + 200);
        outLen = theirs.size();
        ASSERT_EQ(EVP_PKEY_encrypt(ctx, theirs.data(), &outLen, msg.data(), msg.size()), 1);
        EVP_PKEY_CTX_free(ctx);
        // Clears the plaintext left by the first decryption, which would otherwise let the
        // comparison below pass without new output.
        std::fill(back.begin(), back.end(), 0);
        ASSERT_EQ(SM2_decrypt((int)outLen, theirs.data(), back.data(), key.get()), (int)len);
        EXPECT_EQ(back, msg);
    }
}

// A signature that OpenSSL accepts shows that both halves were imported: the private key signs and
// the public key enters the digest.
TEST(Sm2Interop, KeysMadeByOpensslWorkHere) {
    EVP_PKEY* generated = EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2");
    ASSERT_NE(generated, nullptr);
    PkeyPtr pkey(generated);
    KeyPtr key = fromOpenssl(pkey.get());
    Bytes msg = randomBytes(77);
    EXPECT_TRUE(opensslVerifies(pkey.get(), msg, signMessage(key.get(), msg)));
}

TEST(Sm2Sign, ShortROrSIsWrittenAtFullLength) {
    KeyPtr key = newSm2Key();
    Bytes digest = randomBytes(32), pub = publicPoint(key.get()), priv = privateBytes(key.get());
    // Find a small k whose signature has an r or s below 2^248 (about one in 128).
    unsigned long shortK = 0;
    // Starts at 1 because 0 marks "not found" in shortK. Each pass builds and destroys its own
    // FixedNonce. With 4999 tries at about 1 in 128, running out is practically impossible.
    for (unsigned long k = 1; k < 5000 && !shortK; ++k) {
        FixedNonce fixed(k);
        ECDSA_SIG* sig = sm2_do_sign(digest.data(), 32, nullptr, nullptr, key.get());
        ASSERT_NE(sig, nullptr);
        if (BN_num_bytes(ECDSA_SIG_get0_r(sig)) < 32 || BN_num_bytes(ECDSA_SIG_get0_s(sig)) < 32) shortK = k;
        ECDSA_SIG_free(sig);
    }
    ASSERT_NE(shortK, 0u);

    unsigned char raw[64];
    int rawLen = 0;
    {
        // The same k, digest and key reproduce the short signature, this time through the call
        // that writes raw bytes.
        FixedNonce fixed(shortK);
        ASSERT_TRUE(Ossl_SM2_Sign(pub.data(), (unsigned)pub.size(), priv.data(), (unsigned)priv.size(),
                                  digest.data(), 32, raw, &rawLen));
    }
    // The raw form is r in bytes 0 to 31 and s in 32 to 63. Written without padding, a short r
    // would shift s and the split below would read wrong numbers.
    ASSERT_EQ(rawLen, 64);
    BIGNUM* r = BN_bin2bn(raw, 32, nullptr);
    BIGNUM* s = BN_bin2bn(raw + 32, 32, nullptr);
    EXPECT_TRUE(BN_num_bytes(r) < 32 || BN_num_bytes(s) < 32);
    // SM2_verify takes DER, where integers drop their leading zeros, so the raw halves are encoded
    // again.
    Bytes der = derSignature(r, s);
    EXPECT_EQ(SM2_verify(digest.data(), 32, der.data(), (int)der.size(), key.get()), 1);
    // OpenSSL accepts the same signature over the digest.
    PkeyPtr pkey = toOpenssl(key.get());
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(pkey.get(), nullptr);
    EVP_PKEY_verify_init(ctx);
    // EVP_PKEY_verify works on the digest directly, so no identity or Z is involved here.
    EXPECT_EQ(EVP_PKEY_verify(ctx, der.data(), der.size(), digest.data(), 32), 1);
    EVP_PKEY_CTX_free(ctx);
    BN_free(r);
    BN_free(s);
}

TEST(Sm2Sign, SignatureLimitsAndBadInput) {
    KeyPtr key = newSm2Key();
    Bytes digest = randomBytes(33), sig(SM2_MAX_DER_SIGNATURE);
    // 33 bytes are 264 bits, while the order n has 256.
    EXPECT_EQ(SM2_sign(digest.data(), 33, sig.data(), key.get()), 0);  // more bits than n
    int len = SM2_sign(digest.data(), 32, sig.data(), key.get());
    ASSERT_GT(len, 0);
    EXPECT_EQ(SM2_verify(digest.data(), 33, sig.data(), len, key.get()), 0);
    EXPECT_EQ(SM2_verify(digest.data(), 32, sig.data(), len, key.get()), 1);

    // Decoding must use up the input exactly: one extra byte, one missing byte, other text and
    // empty input are all refused.
    Bytes trailing(sig.begin(), sig.begin() + len);
    trailing.push_back(0);
    EXPECT_EQ(SM2_verify(digest.data(), 32, trailing.data(), (int)trailing.size(), key.get()), 0);
    EXPECT_EQ(SM2_verify(digest.data(), 32, sig.data(), len - 1, key.get()), 0);
    EXPECT_EQ(SM2_verify(digest.data(), 32, ucs("not a signature"), 15, key.get()), 0);
    EXPECT_EQ(SM2_verify(digest.data(), 32, sig.data(), 0, key.get()), 0);

    // Borrowed from the key's group, so unlike zero and one it is not freed.
    const BIGNUM* n = EC_GROUP_get0_order(EC_KEY_get0_group(key.get()));
    BIGNUM *zero = BN_new(), *one = BN_new();
    BN_zero(zero);
    BN_one(one);
    // r and s must each lie in 1 to n - 1. The four pairs put one value just outside a limit and
    // keep the other valid.
    const struct {
        const BIGNUM *r, *s;
    } outOfRange[] = {{zero, one}, {one, zero}, {n, one}, {one, n}};
    for (const auto& c : outOfRange) {
        Bytes der = derSignature(c.r, c.s);
        EXPECT_EQ(SM2_verify(digest.data(), 32, der.data(), (int)der.size(), key.get()), 0);
    }
    BN_free(zero);
    BN_free(one);

    KeyPtr publicOnly(SM2_KEY_new_by_curve_name(SM2_CURVE_ALIAS_NID));
    EC_KEY_set_public_key(publicOnly.get(), EC_KEY_get0_public_key(key.get()));
    // Signing without a private key fails, and the next check reads the same sig buffer, so the
    // refused call must also leave the earlier signature intact.
    EXPECT_EQ(SM2_sign(digest.data(), 32, sig.data(), publicOnly.get()), 0);
    EXPECT_EQ(SM2_verify(digest.data(), 32, sig.data(), len, publicOnly.get()), 1);
    KeyPtr empty(SM2_KEY_new_by_curve_name(NID_sm2));
    // A missing public key is reported as the error -1, distinct from the 0 of a signature that
    // does not match.
    EXPECT_EQ(SM2_verify(digest.data(), 32, sig.data(), len, empty.get()), -1);
}

TEST(Sm2Sign, RepeatedSignaturesFollowChangesOfTheKey) {
    // Signing keeps a value derived from d with the key; a new d, a copy of the key and several
    // threads signing with one key must all still give valid signatures.
    KeyPtr key = newSm2Key();
    Bytes digest = randomBytes(32), sig(SM2_MAX_DER_SIGNATURE);
    int len = SM2_sign(digest.data(), 32, sig.data(), key.get());
    EXPECT_EQ(SM2_verify(digest.data(), 32, sig.data(), len, key.get()), 1);

    KeyPtr other = newSm2Key();
    // The key has already signed once, so a value derived from the old d may be kept with it. If
    // it were used with the new d, the signature would fail under other's public key below.
    ASSERT_EQ(EC_KEY_set_private_key(key.get(), EC_KEY_get0_private_key(other.get())), 1);
    ASSERT_EQ(EC_KEY_set_public_key(key.get(), EC_KEY_get0_public_key(other.get())), 1);
    len = SM2_sign(digest.data(), 32, sig.data(), key.get());
    EXPECT_EQ(SM2_verify(digest.data(), 32, sig.data(), len, other.get()), 1);

    KeyPtr copy(EC_KEY_dup(key.get()));
    key.reset();  // the copy must not depend on what the original kept
    len = SM2_sign(digest.data(), 32, sig.data(), copy.get());
    EXPECT_EQ(SM2_verify(digest.data(), 32, sig.data(), len, other.get()), 1);

    // A new key that has not signed yet, so the threads may also collide while the kept value is
    // first being made.
    KeyPtr shared = newSm2Key();
    std::vector<std::thread> threads;
    std::vector<int> valid(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            // Each thread has its own signature buffer and adds to its own slot of valid, so the
            // test needs no lock. t is captured by value because the loop changes it while threads
            // start.
            unsigned char s[SM2_MAX_DER_SIGNATURE];
            for (int i = 0; i < 10; ++i) {
                int n = SM2_sign(digest.data(), 32, s, shared.get());
                valid[t] += SM2_verify(digest.data(), 32, s, n, shared.get()) == 1;
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(valid, std::vector<int>(4, 10));
}

// With the method installed, OpenSSL's generic ECDSA calls must produce and accept SM2 signatures.
// Each signing route is verified by the other interface, so an ordinary ECDSA signature would not
// pass.
TEST(Sm2Sign, MethodRunsSm2ThroughOpensslsEcdsaCalls) {
    KeyPtr key = newSm2Key();
    ASSERT_EQ(EC_KEY_set_method(key.get(), SM2_OpenSSL()), 1);
    Bytes digest = randomBytes(32), sig(SM2_MAX_DER_SIGNATURE);
    unsigned sigLen = 0;
    ASSERT_EQ(ECDSA_sign(0, digest.data(), 32, sig.data(), &sigLen, key.get()), 1);
    EXPECT_EQ(SM2_verify(digest.data(), 32, sig.data(), (int)sigLen, key.get()), 1);
    EXPECT_EQ(ECDSA_verify(0, digest.data(), 32, sig.data(), (int)sigLen, key.get()), 1);
    int len = SM2_sign(digest.data(), 32, sig.data(), key.get());
    EXPECT_EQ(ECDSA_verify(0, digest.data(), 32, sig.data(), len, key.get()), 1);
}

TEST(Sm2Encrypt, TamperedAndMalformedCiphertextsFail) {
    KeyPtr key = newSm2Key();
    Bytes msg = randomBytes(50), der(200);
    int len = SM2_encrypt((int)msg.size(), msg.data(), der.data(), key.get());
    ASSERT_GT(len, 0);
    der.resize(len);
    const unsigned char* p = der.data();
    SM2_CIPHER* good = d2i_SM2_CIPHER(nullptr, &p, len);
    ASSERT_NE(good, nullptr);

    // Each variant re-encodes the ciphertext with one field changed.
    auto variant = [&](auto change) {
        // d2i moved p past the data in the previous use, so it is reset before every decode.
        p = der.data();
        SM2_CIPHER* c = d2i_SM2_CIPHER(nullptr, &p, len);
        change(c);
        unsigned char* out = nullptr;
        int n = i2d_SM2_CIPHER(c, &out);
        Bytes b(out, out + n);
        OPENSSL_free(out);
        SM2_CIPHER_free(c);
        return b;
    };
    // The order here gives the number printed as "case i": 0 and 1 flip a bit, 2 and 3 have a
    // wrong length, 4 and 5 a bad point, 6 is cut short and 7 is an empty sequence.
    const Bytes cases[] = {
        variant([](SM2_CIPHER* c) { c->hash->data[5] ^= 1; }),
        variant([](SM2_CIPHER* c) { c->cipherText->data[0] ^= 1; }),
        variant([](SM2_CIPHER* c) { ASN1_OCTET_STRING_set(c->hash, c->hash->data, 31); }),
        variant([](SM2_CIPHER* c) { ASN1_OCTET_STRING_set(c->cipherText, nullptr, 0); }),
        variant([](SM2_CIPHER* c) {  // C1 off the curve
            BIGNUM* y = ASN1_INTEGER_to_BN(c->y, nullptr);
            // For a given x the curve holds only y and p - y, so y + 1 leaves it.
            BN_add_word(y, 1);
            BN_to_ASN1_INTEGER(y, c->y);
            BN_free(y);
        }),
        variant([](SM2_CIPHER* c) {  // x + p: the same point if reduced, but not a field element
            BIGNUM *x = ASN1_INTEGER_to_BN(c->x, nullptr), *prime = BN_new();
            EC_GROUP* g = SM2_GROUP_new_by_curve_name(NID_sm2);
            EC_GROUP_get_curve(g, prime, nullptr, nullptr, nullptr);
            // Arithmetic modulo p would treat x + p like x, so only an explicit range check on the
            // coordinate rejects this case.
            BN_add(x, x, prime);
            BN_to_ASN1_INTEGER(x, c->x);
            EC_GROUP_free(g);
            BN_free(x);
            BN_free(prime);
        }),
        Bytes(der.begin(), der.begin() + len - 1),
        Bytes{0x30, 0x00},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        // The hash can be checked only after the text has been recovered. The 0xEE fill shows that
        // a rejected ciphertext leaves nothing of that text in the caller's buffer.
        Bytes out(200, 0xEE);
        EXPECT_EQ(SM2_decrypt((int)cases[i].size(), cases[i].data(), out.data(), key.get()), 0) << "case " << i;
        EXPECT_EQ(out, Bytes(200, 0xEE)) << "case " << i;
    }
    SM2_CIPHER_free(good);

    Bytes out(200);
    // The unchanged ciphertext still decrypts to its 50 bytes, so the failures above come from the
    // changes. Empty or null input gives 0.
    EXPECT_EQ(SM2_decrypt(len, der.data(), out.data(), key.get()), 50);
    EXPECT_EQ(SM2_decrypt(0, der.data(), out.data(), key.get()), 0);
    EXPECT_EQ(SM2_encrypt(0, msg.data(), out.data(), key.get()), 0);
    EXPECT_EQ(SM2_encrypt(5, nullptr, out.data(), key.get()), 0);
}

TEST(Sm2Kdf, MatchesTheDefinitionOverOpensslsSm3) {
    Bytes z = randomBytes(64);
    Bytes expected;
    // Output i is SM3(z || i) with the counter starting at 1. The size goes 32, 64, 96, so three
    // rounds run and the last is cut to reach 70 bytes.
    for (uint32_t ct = 1; expected.size() < 70; ++ct) {
        Bytes in = z;
        // Appends the counter as four big-endian bytes, so ct = 1 becomes 00 00 00 01. s must be
        // signed for the loop to end after 0.
        for (int s = 24; s >= 0; s -= 8) in.push_back((unsigned char)(ct >> s));
        Bytes h = opensslSm3(in);
        expected.insert(expected.end(), h.begin(), h.end());
    }
    expected.resize(70);
    Bytes out(70);
    // The length is passed in bits: 560 for 70 bytes.
    KDF(z.data(), out.data(), 70 * 8);
    EXPECT_EQ(out, expected);
}

TEST(Sm2Z, PointDigestMatchesTheKeyDigestAndIgnoresBadPoints) {
    KeyPtr key = newSm2Key();
    Bytes pub = publicPoint(key.get());
    unsigned char z1[32], z2[32];
    ASSERT_EQ(SM2_do_sm3_id(ucs(SM2_DEFAULT_ID), SM2_DEFAULT_ID_LENGTH, z1, key.get()), 32);
    int zLen = -1;
    Ossl_Z_SM3(pub.data(), 65, ucs(SM2_DEFAULT_ID), SM2_DEFAULT_ID_LENGTH, z2, &zLen);
    EXPECT_EQ(zLen, 32);
    EXPECT_EQ(memcmp(z1, z2, 32), 0);

    Bytes offCurve = pub;
    offCurve[64] ^= 1;
    // The 0x02 prefix with x is a valid compressed encoding of a curve point, so it is refused for
    // its form and not for being off the curve.
    Bytes compressed(pub.begin(), pub.begin() + 33);
    compressed[0] = 0x02;
    for (const Bytes& bad : {offCurve, compressed, Bytes(pub.begin(), pub.begin() + 64), Bytes{}}) {
        zLen = -1;
        Ossl_Z_SM3(bad.data(), (unsigned)bad.size(), ucs(SM2_DEFAULT_ID), SM2_DEFAULT_ID_LENGTH, z2, &zLen);
        // Failure is signalled only by the length staying untouched, so callers must preset it to
        // a value they can recognise.
        EXPECT_EQ(zLen, -1);
    }
    unsigned char sig[64];
    int sigLen = -1;
    Bytes priv = privateBytes(key.get()), digest = randomBytes(32);
    // The private key is valid, so the refusal comes from the public point, and the signature
    // length stays unwritten as well.
    EXPECT_FALSE(Ossl_SM2_Sign(offCurve.data(), 65, priv.data(), 32, digest.data(), 32, sig, &sigLen));
    EXPECT_EQ(sigLen, -1);
}

TEST(Sm2Asn1, SimpleSignatureSequenceIsTheDerOfRAndS) {
    ECDSA_SIG_simple* s = ECDSA_SIG_simple_new();
    ASSERT_NE(s, nullptr);
    BN_set_word(s->r, 0x1234);
    BN_set_word(s->s, 0x80);
    unsigned char* der = nullptr;
    int len = i2d_ECDSA_SIG_simple(s, &der);
    // Reads as 30 08, then 02 02 12 34 for r and 02 02 00 80 for s. DER integers are signed, so
    // 0x80 needs a leading zero byte to stay positive.
    EXPECT_EQ(toHex(der, len), "30080202123402020080");
    // Decoding advances p, while der keeps the start of the buffer for OPENSSL_free.
    const unsigned char* p = der;
    ECDSA_SIG_simple* back = d2i_ECDSA_SIG_simple(nullptr, &p, len);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(BN_get_word(back->s), 0x80u);
    ECDSA_SIG_simple_free(back);
    ECDSA_SIG_simple_free(s);
    OPENSSL_free(der);
}
