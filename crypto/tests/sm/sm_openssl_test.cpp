// SM3 record, SM3 digest contexts and the SM2-aware _hvr functions, checked against OpenSSL's own
// SM2 and SM3.
#include <gtest/gtest.h>
#include <openssl/ec.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include "CryptoFixtures.h"
#include "OsslBase64.h"
#include "OsslCert.h"
#include "OsslDigest.h"
#include "OpenAlg.h"
#include "Sm2.h"
#include "Sm3.h"
#include "SmOpenssl.h"
#include "TestRoot.h"

using namespace cryptotest;

namespace {

// Exercises the SM2 and SM3 layer by letting OpenSSL check its results and by feeding it what
// OpenSSL produced. The tests go from the registered digest record through hashing and key
// handling to signed requests, certificates and a PKCS #7 message. OurPrivateKey moves a fixture
// key into the layer's own key object, so both sides can sign and verify with the same SM2 key.
// SM2 signatures differ from run to run and are therefore verified, not compared.
const char* kAbcSm3 = "66C7F0F462EEEDD9D1F2D46BDC10E4E24167C4875CF2F7A2297DA02B8F4BA8E0";

// The buffer has the largest digest size OpenSSL knows and is cut to what was written, so digests
// of different sizes can be compared directly.
Bytes EvpDigest(const EVP_MD* md, const Bytes& data) {
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned n = 0;
    EVP_Digest(data.data(), data.size(), out.data(), &n, md, nullptr);
    out.resize(n);
    return out;
}

// Our SM2 key object holding OpenSSL's SM2 private key.
EVP_PKEY* OurPrivateKey(EVP_PKEY* opensslKey) {
    unsigned char* der = nullptr;
    // With a null pointer i2d_PrivateKey allocates the buffer itself. Decoding then works on the
    // copy p, so that der still points at the start when it is freed. The caller owns the returned
    // key.
    int len = i2d_PrivateKey(opensslKey, &der);
    const unsigned char* p = der;
    EVP_PKEY* k = d2i_PrivateKey_hvr(EVP_PKEY_EC, nullptr, &p, len);
    OPENSSL_free(der);
    return k;
}

Bytes Der(X509_PUBKEY* pub) {
    unsigned char* der = nullptr;
    int len = i2d_X509_PUBKEY(pub, &der);
    Bytes out(der, der + len);
    OPENSSL_free(der);
    return out;
}

}  // namespace

TEST(SmRegistration, RecordAndIdentifiers) {
    const EVP_MD* md = ulvex::sm::EVP_sm3();
    ASSERT_NE(md, nullptr);
    // Repeated calls must give the same object, since the code compares digest records by address.
    EXPECT_EQ(ulvex::sm::EVP_sm3(), md);
    const int nid = OBJ_txt2nid("1.2.156.10197.1.501");
    EXPECT_EQ(EVP_MD_get_type(md), nid);
    EXPECT_EQ(EVP_MD_get_pkey_type(md), nid);
    // OpenSSL's own identifiers are used, not second copies.
    EXPECT_EQ(OBJ_txt2nid("1.2.156.10197.1.301"), NID_sm2);
    EXPECT_EQ(OBJ_txt2nid("1.2.156.10197.1.401"), NID_sm3);
    EXPECT_EQ(nid, NID_SM2_with_SM3);
    ASSERT_EQ(OpenSSL_add_sm3_digest(), 1);
    // Adding the digest again is not an error.
    EXPECT_EQ(OpenSSL_add_sm3_digest(), 1);
    // The table holds this record, or that of another copy of the layer loaded before it.
    const EVP_MD* inTable = EVP_get_digestbynid(nid);
    ASSERT_NE(inTable, nullptr);
    EXPECT_EQ(EVP_MD_get_type(inTable), nid);
    // The same three bytes, "abc", are hashed through the table entry, through the record itself
    // and through OpenSSL's own SM3 found by name; all three must agree.
    EXPECT_EQ(toHex(EvpDigest(inTable, fromHex("616263"))), kAbcSm3);
    EXPECT_EQ(toHex(EvpDigest(md, fromHex("616263"))), kAbcSm3);
    EXPECT_EQ(toHex(EvpDigest(EVP_get_digestbyname("sm3"), fromHex("616263"))), kAbcSm3);
}

TEST(SmDigest, ContextsChainingStateAndAlgDigest) {
    OSSL_DIGEST_CTX* ctx = nullptr;
    ASSERT_EQ(Ossl_DigestInit(&ctx, 8), 1);
    unsigned char state[64];
    int len = 0;
    // An update without data exports the state before any block, which must be the initial value
    // of SM3.
    Ossl_DigestUpdateEx(ctx, nullptr, 0, state, &len);
    EXPECT_EQ(toHex(state, static_cast<size_t>(len)),
              "7380166F4914B2B9172442D7DA8A0600A96F30BC163138AAE38DEE4DB0FB0E4E");
    Bytes data(300);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 5);
    // 192 bytes are exactly three 64-byte blocks. Nothing is left in a buffer, so the exported
    // state alone describes the progress; after 200 bytes it would not.
    ASSERT_EQ(Ossl_DigestUpdateEx(ctx, data.data(), 192, state, &len), 1);
    Ossl_DigestFinal(ctx, nullptr, nullptr);

    // Resume on a fresh SM3 context from the exported state and the byte count.
    sm3_context c;
    // Initialisation comes first because the fields set below replace what it stores. The state
    // was exported as big-endian bytes, so each word is put together from the highest byte down.
    SM3_Init(&c);
    for (int i = 0; i < 8; ++i)
        c.state[i] = static_cast<uint32_t>(state[4 * i]) << 24 | static_cast<uint32_t>(state[4 * i + 1]) << 16 |
                     static_cast<uint32_t>(state[4 * i + 2]) << 8 | state[4 * i + 3];
    // The padding of SM3 contains the length of the whole message, so the resumed context must
    // know of the 192 bytes it never saw.
    c.total = 192;
    c.count = 0;
    SM3_Update(&c, data.data() + 192, 108);
    unsigned char resumed[32];
    SM3_Final(&c, resumed);
    // The unqualified EVP_sm3 is OpenSSL's implementation, which makes this an independent check
    // of the 192 + 108 bytes.
    EXPECT_EQ(Bytes(resumed, resumed + 32), EvpDigest(EVP_sm3(), data));

    unsigned char out[64];
    // ALG_Digest has its own numbering: SM3 is 0x20 here but 8 for Ossl_DigestInit.
    EXPECT_EQ(ALG_Digest("abc", 3, out, 0x20), 32);
    EXPECT_EQ(toHex(out, 32), kAbcSm3);
    EXPECT_EQ(X_EVP_md(OSSL_HASH_SM3), ulvex::sm::EVP_sm3());
}

TEST(SmKeys, CertificateKeyVerifiesWhatTheMatchingKeySigns) {
    EVP_PKEY* sm2 = Sm2Key();
    // The certificate holds an SM2 key but is issued with an RSA key; only the key inside matters
    // to this test.
    CertSpec spec{sm2, RsaKey(1024), {{"CN", V_ASN1_UTF8STRING, "S"}}, {{"CN", V_ASN1_UTF8STRING, "CA"}}};
    Bytes certDer = MakeCert(spec);
    const unsigned char* p = certDer.data();
    X509* cert = d2i_X509(nullptr, &p, static_cast<long>(certDer.size()));
    EVP_PKEY* pub = X509_get_pubkey_hvr(cert);
    ASSERT_NE(pub, nullptr);
    // The key taken from the certificate must carry the layer's SM2 method and not plain ECDSA,
    // which computes different signatures on the same curve.
    EXPECT_EQ(EC_KEY_get_method(EVP_PKEY_get0_EC_KEY(pub)), SM2_OpenSSL());
    EVP_PKEY* priv = OurPrivateKey(sm2);
    ASSERT_NE(priv, nullptr);

    Bytes data = fromHex("48656C6C6F2C20534D3221");
    unsigned char sig[80];
    unsigned sigLen = 0;
    ASSERT_EQ(EVP_sign_hvr(ulvex::sm::EVP_sm3(), data.data(), static_cast<unsigned>(data.size()), sig, &sigLen, priv), 1);
    // Verification gets no digest here and must still work for an SM2 key.
    EXPECT_EQ(EVP_verify_hvr(nullptr, data.data(), static_cast<unsigned>(data.size()), sig, static_cast<int>(sigLen), pub), 1);
    // OpenSSL's own SM2 agrees in both directions.
    EXPECT_TRUE(Sm2VerifyDer(sm2, data, Bytes(sig, sig + sigLen)));
    Bytes raw = Sm2SignRaw(sm2, data);
    ECDSA_SIG* s = ECDSA_SIG_new();
    // The raw signature is r followed by s, 32 bytes each, while the verifier expects the DER
    // form. ECDSA_SIG_set0 takes over both numbers, so they are freed with s.
    ECDSA_SIG_set0(s, BN_bin2bn(raw.data(), 32, nullptr), BN_bin2bn(raw.data() + 32, 32, nullptr));
    unsigned char* der = nullptr;
    int derLen = i2d_ECDSA_SIG(s, &der);
    EXPECT_EQ(EVP_verify_hvr(nullptr, data.data(), static_cast<unsigned>(data.size()), der, derLen, pub), 1);
    // One flipped bit must give 0, a plain mismatch.
    data[0] ^= 1;
    EXPECT_EQ(EVP_verify_hvr(nullptr, data.data(), static_cast<unsigned>(data.size()), der, derLen, pub), 0);
    OPENSSL_free(der);
    ECDSA_SIG_free(s);

    // Digest-level hooks, with the SM2 method and without it.
    unsigned char e[32] = {1, 2, 3};
    // The EC key is borrowed from priv and must not be freed separately. Changes made to it below,
    // such as the method, also affect priv.
    EC_KEY* ec = const_cast<EC_KEY*>(EVP_PKEY_get0_EC_KEY(priv));
    // These functions take the 32-byte digest value directly and do no hashing. The earlier
    // signature in sig is overwritten.
    ASSERT_EQ(sm2_sign(0, e, 32, sig, &sigLen, ec), 1);
    EXPECT_EQ(sm2_verify(0, e, 32, sig, static_cast<int>(sigLen), ec), 1);
    // With OpenSSL's default method in place the function must still verify by the SM2 rules.
    EC_KEY_set_method(ec, EC_KEY_OpenSSL());
    EXPECT_EQ(sm2_verify(0, e, 32, sig, static_cast<int>(sigLen), ec), 1);
    e[0] = 9;
    EXPECT_EQ(sm2_verify(0, e, 32, sig, static_cast<int>(sigLen), ec), 0);

    EVP_PKEY_free(pub);
    EVP_PKEY_free(priv);
    X509_free(cert);
}

TEST(SmKeys, PublicKeyInformationNamesTheSm2Curve) {
    Bytes point = Sm2Point(Sm2Key());
    const unsigned char* p = point.data();
    EVP_PKEY* key = d2i_PublicKey_hvr(EVP_PKEY_EC, nullptr, &p, static_cast<long>(point.size()));
    ASSERT_NE(key, nullptr);
    // Decoding must move the pointer past all bytes it consumed, as OpenSSL's d2i functions do.
    EXPECT_EQ(p, point.data() + point.size());
    EC_KEY* ec = const_cast<EC_KEY*>(EVP_PKEY_get0_EC_KEY(key));
    // This flag decides whether the encoding names the curve by its identifier or spells out its
    // parameters.
    EC_KEY_set_asn1_flag(ec, OPENSSL_EC_NAMED_CURVE);
    EVP_PKEY_save_parameters(key, 1);
    X509_PUBKEY* pub = nullptr;
    ASSERT_EQ(X509_PUBKEY_set_hvr(&pub, key), 1);
    // The outer 0x59 is 89 bytes: 21 for the algorithm with the EC key and SM2 curve identifiers,
    // and 68 for the bit string. The latter holds 0x42 = 66 bytes, a zero for the unused bits and
    // the 65-byte point.
    EXPECT_EQ(toHex(Der(pub)), "3059301306072A8648CE3D020106082A811CCF5501822D034200" + toHex(point));
    // Read back as an SM2 key.
    EVP_PKEY* back = X509_PUBKEY_get_hvr(pub);
    ASSERT_NE(back, nullptr);
    // EC_POINT_cmp returns 0 for equal points.
    EXPECT_EQ(EC_POINT_cmp(EC_KEY_get0_group(ec), EC_KEY_get0_public_key(EVP_PKEY_get0_EC_KEY(back)),
                           EC_KEY_get0_public_key(ec), nullptr),
              0);
    EVP_PKEY_free(back);
    X509_PUBKEY_free(pub);

    // Explicit parameters when the group is not flagged as named.
    EC_KEY_set_asn1_flag(ec, OPENSSL_EC_EXPLICIT_CURVE);
    // The previous object has just been freed, so the pointer must be cleared before it is offered
    // for reuse.
    pub = nullptr;
    ASSERT_EQ(X509_PUBKEY_set_hvr(&pub, key), 1);
    Bytes explicitDer = Der(pub);
    Bytes ecOid = fromHex("06072A8648CE3D0201");
    // The curve information directly follows the EC key identifier, so its first byte tells the
    // two encodings apart: 0x06 for a named curve, 0x30 for parameters.
    auto at = std::search(explicitDer.begin(), explicitDer.end(), ecOid.begin(), ecOid.end());
    ASSERT_NE(at, explicitDer.end());
    EXPECT_EQ(*(at + static_cast<long>(ecOid.size())), 0x30);  // a SEQUENCE, not a curve OID
    X509_PUBKEY_free(pub);
    EVP_PKEY_free(key);

    Bytes junk = fromHex("0401");
    p = junk.data();
    // The prefix 04 announces an uncompressed point, but one byte is far too short for two
    // coordinates.
    EXPECT_EQ(d2i_PublicKey_hvr(EVP_PKEY_EC, nullptr, &p, 2), nullptr);
}

TEST(SmSign, RsaThroughEvpSignIsOpensslsSignature) {
    EVP_PKEY* rsa = RsaKey(1024);
    Bytes data = fromHex("0102030405");
    unsigned char sig[256];
    unsigned len = 0;
    ASSERT_EQ(EVP_sign_hvr(EVP_sha1(), data.data(), 5, sig, &len, rsa), 1);
    // PKCS #1 v1.5 signatures contain no random part, so the bytes can be compared.
    EXPECT_EQ(Bytes(sig, sig + len), RsaSign(rsa, EVP_sha1(), data));
    EXPECT_EQ(EVP_verify_hvr(EVP_sha1(), data.data(), 5, sig, static_cast<int>(len), rsa), 1);
}

TEST(SmSign, RequestSignedWithSm2OverSm3) {
    ASSERT_EQ(OpenSSL_add_sm3_digest(), 1);
    EVP_PKEY* priv = OurPrivateKey(Sm2Key());
    X509_REQ* req = X509_REQ_new();
    X509_NAME* name = X509_REQ_get_subject_name(req);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("req"), -1, -1, 0);
    ASSERT_EQ(X509_REQ_set_pubkey_hvr(req, priv), 1);
    // Signing goes through a callback that receives the last argument, here the key. Success is a
    // positive value and not necessarily 1.
    ASSERT_GT(X509_REQ_sign_hvr(req, priv, ulvex::sm::EVP_sm3(), hvr_sign_with_key, priv), 0);
    EXPECT_EQ(X509_REQ_verify_hvr(req, nullptr, hvr_verify_with_key, priv), 1);

    unsigned char* der = nullptr;
    int len = i2d_X509_REQ(req, &der);
    Bytes reqDer(der, der + len);
    OPENSSL_free(der);
    Bytes sm2WithSm3 = fromHex("300C06082A811CCF550183750500");
    // The pattern is a complete AlgorithmIdentifier: the 8-byte identifier of SM2 with SM3
    // followed by a NULL parameter, 10 + 2 = 12 = 0x0C bytes.
    EXPECT_NE(std::search(reqDer.begin(), reqDer.end(), sm2WithSm3.begin(), sm2WithSm3.end()), reqDer.end());
    unsigned char* tbs = nullptr;
    // OpenSSL verifies over the re-encoded part of the request that was signed, so this also shows
    // that the right bytes went into the signature.
    int tbsLen = i2d_re_X509_REQ_tbs(req, &tbs);
    const ASN1_BIT_STRING* sig = nullptr;
    // The signature is borrowed from req and is used again below, so req has to live until then.
    X509_REQ_get0_signature(req, &sig, nullptr);
    EXPECT_TRUE(Sm2VerifyDer(Sm2Key(), Bytes(tbs, tbs + tbsLen), Bytes(sig->data, sig->data + sig->length)));
    OPENSSL_free(tbs);

    // A changed subject no longer verifies; an unknown algorithm gives -1.
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("x"), -1, -1, 0);
    // The name is the one inside the request, so the added entry changes the signed part while the
    // signature stays as it was.
    EXPECT_EQ(X509_REQ_verify_hvr(req, nullptr, hvr_verify_with_key, priv), 0);
    X509_ALGOR* alg = X509_ALGOR_new();
    X509_ALGOR_set0(alg, OBJ_nid2obj(NID_rsaEncryption), V_ASN1_NULL, nullptr);
    // The identifier names a key type and no digest, so there is nothing to verify with. The -1
    // keeps this apart from a signature that does not match.
    EXPECT_EQ(ASN1_item_verify_hvr(ASN1_ITEM_rptr(X509_NAME), alg, sig, name, nullptr, hvr_verify_with_key, priv), -1);
    X509_ALGOR_free(alg);
    X509_REQ_free(req);
    EVP_PKEY_free(priv);
}

TEST(SmSign, CertificateSignedWithSm2CarriesBothAlgorithms) {
    EVP_PKEY* priv = OurPrivateKey(Sm2Key());
    X509* x = X509_new();
    // The value 2 stands for X.509 version 3, as counting starts at 0.
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), 7);
    X509_NAME* n = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(n, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("self"), -1, -1, 0);
    // The issuer gets a copy of the subject, which makes the certificate self-issued.
    X509_set_issuer_name(x, n);
    X509_gmtime_adj(X509_getm_notBefore(x), 0);
    X509_gmtime_adj(X509_getm_notAfter(x), 3600);
    ASSERT_EQ(X509_set_pubkey_hvr(x, priv), 1);
    ASSERT_GT(X509_sign_hvr(x, priv, ulvex::sm::EVP_sm3(), hvr_sign_with_key, priv), 0);
    // X.509 stores the signature algorithm twice, inside the signed part and next to the
    // signature, and the two must be the same. The inner one has to be set before the bytes are
    // signed.
    EXPECT_EQ(OBJ_obj2nid(X509_get0_tbs_sigalg(x)->algorithm), NID_SM2_with_SM3);
    unsigned char* tbs = nullptr;
    int tbsLen = i2d_re_X509_tbs(x, &tbs);
    const ASN1_BIT_STRING* sig = nullptr;
    const X509_ALGOR* outer = nullptr;
    X509_get0_signature(&sig, &outer, x);
    EXPECT_EQ(OBJ_obj2nid(outer->algorithm), NID_SM2_with_SM3);
    EXPECT_TRUE(Sm2VerifyDer(Sm2Key(), Bytes(tbs, tbs + tbsLen), Bytes(sig->data, sig->data + sig->length)));
    OPENSSL_free(tbs);
    X509_free(x);
    EVP_PKEY_free(priv);
}

TEST(SmPkcs7, BankMessageSignedWithSm2Verifies) {
    ulvex::test::TestRoot root;
    EVP_PKEY* ca = RsaKey(2048);
    CertSpec caSpec{ca, ca, {{"CN", V_ASN1_UTF8STRING, "SM Root"}}, {{"CN", V_ASN1_UTF8STRING, "SM Root"}}};
    caSpec.ca = true;
    Bytes caCert = MakeCert(caSpec);
    // The signer has an SM2 key and the CA an RSA key, so one verification needs both: RSA for the
    // certificate and SM2 for the message.
    CertSpec spec{Sm2Key2(), ca, {{"CN", V_ASN1_UTF8STRING, "SM Server"}}, {{"CN", V_ASN1_UTF8STRING, "SM Root"}},
                  {0x42}};
    Bytes cert = MakeCert(spec);
    ulvex::test::writeFile(root.path() + "/ca.pem", CertPem(caCert));
    ulvex::test::makeDirs(root.path() + "/certs");
    setenv("SSL_CERT_FILE", (root.path() + "/ca.pem").c_str(), 1);
    setenv("SSL_CERT_DIR", (root.path() + "/certs").c_str(), 1);

    // Binary form: 0x11, L; items 0x21 "sign me", 0x23 "", 0x22 "two".
    Bytes content = fromHex("110000000000000025" "21000000000000000773696776206d65" "230000000000000000"
                        "2200000000000000037477 6f");
    // The outer length counts what follows the 9-byte header, 46 - 9 = 37 = 0x25. Only its lowest
    // byte is written, which is enough for content below 256 bytes.
    content[8] = static_cast<unsigned char>(content.size() - 9);
    auto verify = [&](const Bytes& message) {
        std::string b64(message.size() * 2 + 8, '\0');
        unsigned n = 0;
        Ossl_Base64Encode(message.data(), static_cast<int>(message.size()), b64.data(), &n);
        b64.resize(n);
        unsigned char text[64], second[64];
        // The lengths state the room on entry and the size of the values on return, so they are
        // set anew for each call.
        int tl = 64, sl = 64;
        int r = Ossl_PKCS7_Verify(b64.c_str(), text, &tl, second, &sl);
        if (r == 1) {
            EXPECT_EQ(std::string(reinterpret_cast<char*>(text), static_cast<size_t>(tl)), "sigv me");
            EXPECT_EQ(std::string(reinterpret_cast<char*>(second), static_cast<size_t>(sl)), "two");
        }
        return r;
    };
    // Signs one byte sequence and packs another, so that a message can carry content its signature
    // does not cover. The raw 64-byte signature goes in as r followed by s, and the library's
    // buffer is copied before it is released.
    auto sign = [&](const Bytes& signedBytes, const Bytes& carried) {
        Bytes sig = Sm2SignRaw(Sm2Key2(), signedBytes);
        unsigned char* out = nullptr;
        int len = 0;
        EXPECT_EQ(Ossl_PKCS7_Sign(8, carried.data(), static_cast<int>(carried.size()), sig.data(), 64, cert.data(),
                                  static_cast<int>(cert.size()), &out, &len),
                  1);
        Bytes m(out, out + len);
        Ossl_PKCS7_free(out);
        return m;
    };
    EXPECT_EQ(verify(sign(content, content)), 1);
    Bytes other = content;
    // Offset 20 lies in the first value, which begins at 18, so the lengths and tags still parse
    // and only the signature can fail.
    other[20] ^= 1;
    EXPECT_EQ(verify(sign(content, other)), 0);
    // There is no fixture to clean up here. The checks above do not leave the test early, so these
    // lines are reached even when one fails.
    unsetenv("SSL_CERT_FILE");
    unsetenv("SSL_CERT_DIR");
}
