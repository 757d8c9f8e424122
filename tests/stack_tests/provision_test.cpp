// A key provisioned by the test stack, read back through the installed PKCS#11 module as any
// client reads it: the certificate is found and chains to the test CA, its public key is the pair
// the key made, and the private key found beside it signs what OpenSSL verifies with the certificate.
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>

#include "OsslKeys.h"
#include "Provision.h"
#include "Stack.h"

namespace {

using ulvex::test::KeyAlgorithm;
using Bytes = std::vector<uint8_t>;

// One stack serves both tests. gtest constructs the fixture after SetUpTestSuite has run, which is
// why the member initializer of p11 below can already dereference this pointer.
ulvex::test::Stack* g_stack = nullptr;

struct ProvisionedKeyThroughTheModule : ::testing::Test {
    static void SetUpTestSuite() { g_stack = new ulvex::test::Stack(); }
    static void TearDownTestSuite() {
        delete g_stack;
        g_stack = nullptr;
    }
    // Runs after a failed ASSERT too. Sessions are closed while the key is still plugged, and
    // unplugging every key lets the next test start with its own key alone.
    void TearDown() override {
        p11->C_CloseAllSessions(slot);
        EXPECT_TRUE(g_stack->unplugAll());
    }

    // Plugs a key, provisions it and opens a logged-in session on its slot.
    ulvex::test::ProvisionedKey Provision(KeyAlgorithm algorithm) {
        const ulvex::test::PluggedKey key = g_stack->plug();
        // A fatal ASSERT needs a void function, so failures in these value-returning helpers are
        // recorded and the test goes on.
        EXPECT_NE(key.slot, 0u);
        slot = key.slot;
        ulvex::test::ProvisionedKey p = ulvex::test::provision(*g_stack, key, algorithm);
        EXPECT_EQ(p11->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session), CKR_OK);
        CK_UTF8CHAR pin[] = "12345678";
        // Provisioning ends logged out, so the session needs its own login before private keys can
        // be found. The length 8 leaves out the terminating NUL.
        EXPECT_EQ(p11->C_Login(session, CKU_USER, pin, 8), CKR_OK);
        return p;
    }
    std::vector<CK_OBJECT_HANDLE> FindClass(CK_ULONG cls) {
        CK_ATTRIBUTE t{0x0, &cls, sizeof cls};
        std::vector<CK_OBJECT_HANDLE> all;
        EXPECT_EQ(p11->C_FindObjectsInit(session, &t, 1), CKR_OK);
        CK_OBJECT_HANDLE one = 0;
        // Handles are fetched one at a time until a call returns none; the cap of 50 ends the loop
        // even if the module never reports the end. The search must then be closed, or the session
        // would refuse the next one.
        CK_ULONG n = 0;
        while (p11->C_FindObjects(session, &one, 1, &n) == CKR_OK && n == 1 && all.size() < 50) all.push_back(one);
        EXPECT_EQ(p11->C_FindObjectsFinal(session), CKR_OK);
        return all;
    }
    Bytes Attribute(CK_OBJECT_HANDLE o, CK_ULONG type) {
        // A null buffer makes the first call report only the length; the second fills a buffer of
        // that size. When the first call fails the length is unusable, hence the empty result.
        CK_ATTRIBUTE a{type, nullptr, 0};
        if (p11->C_GetAttributeValue(session, o, &a, 1) != CKR_OK) return {};
        Bytes v(a.ulValueLen);
        a.pValue = v.data();
        EXPECT_EQ(p11->C_GetAttributeValue(session, o, &a, 1), CKR_OK);
        return v;
    }
    // The one certificate on the key, parsed; it verifies against the CA of the PEM.
    X509* Certificate(const ulvex::test::ProvisionedKey& p) {
        // The caller frees the returned certificate, which is null when the count is not one or
        // the DER does not parse.
        const auto certs = FindClass(1);
        EXPECT_EQ(certs.size(), 1u);
        if (certs.size() != 1) return nullptr;
        const Bytes der = Attribute(certs[0], 0x11);
        EXPECT_EQ(der, p.certificate);
        // d2i_X509 advances the pointer it is given, so it gets a copy.
        const unsigned char* in = der.data();
        X509* cert = d2i_X509(nullptr, &in, static_cast<long>(der.size()));
        EXPECT_NE(cert, nullptr);
        BIO* bio = BIO_new_mem_buf(p.caCertificatePem.data(), static_cast<int>(p.caCertificatePem.size()));
        X509* ca = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
        BIO_free(bio);
        EXPECT_NE(ca, nullptr);
        if (cert && ca) {
            // X509_verify checks only the signature against the CA's key; the issuer name is
            // compared separately.
            EXPECT_EQ(X509_verify(cert, X509_get0_pubkey(ca)), 1) << "the certificate chains to the test CA";
            EXPECT_EQ(X509_NAME_cmp(X509_get_issuer_name(cert), X509_get_subject_name(ca)), 0);
        }
        X509_free(ca);
        return cert;
    }

    CK_FUNCTION_LIST_EX* p11 = g_stack->p11();
    CK_SLOT_ID slot = 0;
    CK_SESSION_HANDLE session = 0;
};

TEST_F(ProvisionedKeyThroughTheModule, RsaCertificateChainsAndItsPrivateKeySigns) {
    const auto p = Provision(KeyAlgorithm::Rsa2048);
    EXPECT_EQ(p.publicKey.size(), 256u);
    EXPECT_EQ(p.container.size(), 20u);
    X509* cert = Certificate(p);
    ASSERT_NE(cert, nullptr);
    // The exponent bytes are big-endian: 1·65536 + 0·256 + 1 = 65537.
    EVP_PKEY* made = ulvex::test::rsaFromParts(p.publicKey, {1, 0, 1});
    EXPECT_EQ(EVP_PKEY_eq(X509_get0_pubkey(cert), made), 1) << "the certificate is for the pair made on the key";
    EVP_PKEY_free(made);

    const auto keys = FindClass(3);
    ASSERT_EQ(keys.size(), 1u);
    // The container name ties this private key to the provisioned pair; it is compared without a
    // terminator.
    EXPECT_EQ(Attribute(keys[0], 0x80000004), Bytes(p.container.begin(), p.container.end()));
    CK_MECHANISM sha256Rsa{0x40, nullptr, 0};
    CK_BYTE text[] = "signed with the enrolled key";
    CK_BYTE sig[256];
    // Holds the buffer size going in and the signature's length coming out; a 2048-bit key gives
    // 2048 / 8 = 256 bytes.
    CK_ULONG sigLen = sizeof sig;
    ASSERT_EQ(p11->C_SignInit(session, &sha256Rsa, keys[0]), CKR_OK);
    ASSERT_EQ(p11->C_Sign(session, text, sizeof text - 1, sig, &sigLen), CKR_OK);

    EVP_MD_CTX* md = EVP_MD_CTX_new();
    // The module was handed the text itself, not a digest, so OpenSSL hashes the same bytes here,
    // with its default RSA padding.
    ASSERT_EQ(EVP_DigestVerifyInit(md, nullptr, EVP_sha256(), nullptr, X509_get0_pubkey(cert)), 1);
    EXPECT_EQ(EVP_DigestVerify(md, sig, sigLen, text, sizeof text - 1), 1) << "OpenSSL verifies the key's signature";
    EVP_MD_CTX_free(md);
    X509_free(cert);
}

TEST_F(ProvisionedKeyThroughTheModule, Sm2CertificateChainsAndCarriesThePoint) {
    const auto p = Provision(KeyAlgorithm::Sm2);
    // Two 32-byte coordinates, without a leading format byte.
    ASSERT_EQ(p.publicKey.size(), 64u);
    X509* cert = Certificate(p);
    ASSERT_NE(cert, nullptr);
    EVP_PKEY* made = ulvex::test::Sm2FromPoint(p.publicKey);
    EXPECT_EQ(EVP_PKEY_eq(X509_get0_pubkey(cert), made), 1);
    EVP_PKEY_free(made);
    X509_free(cert);
    // Nothing is signed here: the test only checks that one private and one public key object are
    // listed.
    EXPECT_EQ(FindClass(3).size(), 1u);
    EXPECT_EQ(FindClass(2).size(), 1u);
}

}  // namespace
