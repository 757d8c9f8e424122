/*
 * Runs one test stack for the whole program through a GoogleTest global environment, and reads and
 * verifies certificates for the tests. The stack exists only between SetUp and TearDown, so
 * stack() must not be called from static initialisers.
 */
#include "ModelStack.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>



namespace toolse2e {

namespace {
ulvex::test::Stack* g_stack = nullptr;

class StackEnvironment : public ::testing::Environment {
public:
    void SetUp() override { g_stack = new ulvex::test::Stack(); }
    void TearDown() override {
        delete g_stack;
        g_stack = nullptr;
    }
};
// Registered during static initialisation, before the tests run; GoogleTest owns the environment
// and deletes it.
const ::testing::Environment* const g_environment = ::testing::AddGlobalTestEnvironment(new StackEnvironment);
}  // namespace

ulvex::test::Stack& stack() { return *g_stack; }

CK_RV SigningCert(CP11Inter& p11, const std::string& container, std::vector<unsigned char>* der) {
    std::vector<unsigned char> buffer(4096);
    tag_H_DATA cert{buffer.data(), buffer.size()};
    const CK_RV rv = p11.ExportCert(Name(container), 2, cert, nullptr);
    // A failed export empties der, so no earlier certificate is left in it.
    if (der) der->assign(buffer.data(), buffer.data() + (rv == CKR_OK ? cert.length : 0));
    return rv;
}

bool IssuedByTestCa(const std::vector<unsigned char>& der, const std::string& caPem) {
    // d2i_X509 advances the pointer it is given, hence the separate variable.
    const unsigned char* in = der.data();
    X509* cert = d2i_X509(nullptr, &in, static_cast<long>(der.size()));
    BIO* bio = BIO_new_mem_buf(caPem.data(), static_cast<int>(caPem.size()));
    X509* ca = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    const bool ok = cert && ca && X509_verify(cert, X509_get0_pubkey(ca)) == 1;
    X509_free(cert);
    X509_free(ca);
    return ok;
}

}  // namespace toolse2e
