// A key as an enrolment leaves it, used by fresh processes as the signing library uses it: the
// container and the private-key record are found and read before any login; after P11_TOKEN_Login in
// that process C_Sign in a reuse session and the bank signature both sign (checked with OpenSSL against
// the provisioned certificate); a later process that has not logged in itself is refused, although the
// key stays logged in.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <map>
#include <sstream>

#include "E2EStack.h"
#include "ProgramRun.h"
#include "Provision.h"

namespace {
using namespace p11e2e;
using Bytes = std::vector<uint8_t>;

const std::string kText = "Pay 100.00 to Zhang San, account 6222 0000 1111 2222"
                          "<list name=\"_tavo_key_display\"><row>Pay 100.00</row><row>To Zhang San</row></list>";

// The lines "step=value" the client printed.
std::map<std::string, std::string> Steps(const std::string& output) {
    std::map<std::string, std::string> steps;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos) steps[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return steps;
}

// True when signature is an RSA PKCS #1 SHA-256 signature of text by the certificate's key.
bool VerifiesWithCertificate(const Bytes& certificate, const std::string& signature, const std::string& text) {
    const unsigned char* p = certificate.data();
    X509* cert = d2i_X509(nullptr, &p, static_cast<long>(certificate.size()));
    if (!cert) return false;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    const bool ok = EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, X509_get0_pubkey(cert)) == 1 &&
                    EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                                     reinterpret_cast<const unsigned char*>(text.data()), text.size()) == 1;
    EVP_MD_CTX_free(ctx);
    X509_free(cert);
    return ok;
}

struct ProvisionedLogin : ModuleEndToEnd {
    std::string dir = g_stack->root().path() + "/provisioned";
    std::string textFile = dir + "/text", digestInfoFile = dir + "/digestinfo";

    void SetUp() override {
        ulvex::test::makeDirs(dir);
        ulvex::test::writeFile(textFile, kText);
        // The PKCS #1 DigestInfo of the text's SHA-256, as a PKCS#11 client hands it to CKM_RSA_PKCS.
        Bytes info = {0x30, 0x31, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01, 0x65,
                      0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
        unsigned char hash[32];
        EVP_Digest(kText.data(), kText.size(), hash, nullptr, EVP_sha256(), nullptr);
        info.insert(info.end(), hash, hash + 32);
        ulvex::test::writeFile(digestInfoFile, std::string(info.begin(), info.end()));
    }
    std::map<std::string, std::string> Client(CK_SLOT_ID slot, const std::string& container,
                                              const std::string& pin = "") {
        std::vector<std::string> args = {PROVISIONED_CLIENT, std::to_string(slot), container, digestInfoFile,
                                         textFile, dir};
        if (!pin.empty()) args.push_back(pin);
        const ToolRun run = RunProgram(args);
        EXPECT_EQ(run.status, 0) << run.output;
        return Steps(run.output);
    }
};

TEST_F(ProvisionedLogin, OwnLoginSignsBothWaysAndAnotherProcessIsRefused) {
    const ulvex::test::PluggedKey key = g_stack->plug();
    ASSERT_NE(key.slot, 0u);
    const ulvex::test::ProvisionedKey p = ulvex::test::provision(*g_stack, key, ulvex::test::KeyAlgorithm::Rsa2048);
    std::ostringstream index;
    index << std::hex << std::uppercase << p.keyIndex;

    auto owner = Client(key.slot, p.container, "12345678");
    EXPECT_EQ(owner["containers"], "1");
    EXPECT_EQ(owner["private_keys"], "1");
    EXPECT_EQ(owner["C_GetAttributeValue"], "0") << "the private-key record is read before the login";
    EXPECT_EQ(owner["key_index"], index.str());
    EXPECT_EQ(owner["label"], "prikey");
    EXPECT_EQ(owner["P11_TOKEN_Login"], "0");
    EXPECT_EQ(owner["C_SignInit"], "0");
    EXPECT_EQ(owner["C_Sign"], "0");
    EXPECT_EQ(owner["P11_TOKEN_Sign_QELB"], "0");
    EXPECT_TRUE(VerifiesWithCertificate(p.certificate, ulvex::test::readFile(dir + "/c_sign.sig"), kText));
    EXPECT_TRUE(VerifiesWithCertificate(p.certificate, ulvex::test::readFile(dir + "/qelb.sig"), kText));

    // The owner ended without a logout: the key stays logged in, but not for this process.
    auto other = Client(key.slot, p.container);
    EXPECT_EQ(other["containers"], "1");
    EXPECT_EQ(other["private_keys"], "1");
    EXPECT_EQ(other["C_GetAttributeValue"], "0");
    EXPECT_EQ(other["C_SignInit"], "101") << "CKR_USER_NOT_LOGGED_IN";
    EXPECT_EQ(other["P11_TOKEN_Sign_QELB"], "E0E06982");
}

}  // namespace
