// The installed bundle end to end on the test stack, driven by the test host as a browser drives
// it: one page, one scriptable object, the simulated key, the PIN pad's real dialogs answered by
// the UI driver on this (the browser's) thread, and the plug-in's event thread following the
// monitor. OpenSSL checks what the key signed.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

// The stack's header before Qt's, whose keywords it would otherwise meet.
#include "SignE2e.h"
#include "NpHost.h"
#include "PluginHost.h"

#include <QWidget>

#include "language/HVRLocalized.h"
#include "platform/ui/Application.h"
#include "platform/ui/driver/Driver.h"

namespace {

using namespace signe2e;
using nphost::Arg;
using nphost::NpHost;
using nphost::Result;
namespace driver = ulvex::ui::driver;

NpHost* g_host = nullptr;

const std::string kSerial = "NPAPI00001";
const std::string kWarning = "请核对收款人";

std::string Base64(const Bytes& bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]), bytes.data(), static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

std::string UpperHexMd5(const Bytes& bytes) {
    unsigned char md[16];
    unsigned n = 0;
    EVP_Digest(bytes.data(), bytes.size(), md, &n, EVP_md5(), nullptr);
    char hex[33];
    for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02X", md[i]);
    return hex;
}

// The sign tests' fixture (the stack, keys plugged and unplugged) with a host and a page on top.
class PluginEndToEnd : public SignEndToEnd {
protected:
    static void SetUpTestSuite() {
        SignEndToEnd::SetUpTestSuite();
        ulvex::ui::ensureApplication();
        g_host = new NpHost(nphost::BundlePath(g_stack->root().path()), nphost::kMimeType);
    }
    static void TearDownTestSuite() {
        delete g_host;
        g_host = nullptr;
        SignEndToEnd::TearDownTestSuite();
    }
    void SetUp() override {
        m_page = g_host->open(nphost::kBankPage);
        ASSERT_NE(m_page, nullptr);
        m_object = g_host->scriptable(m_page);
        ASSERT_NE(m_object, nullptr);
    }
    void TearDown() override {
        if (m_object) g_host->release(m_object);
        if (m_page) g_host->close(m_page);
        EXPECT_EQ(g_host->errors(), std::vector<std::string>{});
        SignEndToEnd::TearDown();
    }

    // One script call; answers (driver script steps) answer the dialogs it shows.
    Result Invoke(const std::string& method, const std::vector<Arg>& args, const std::string& answers = "") {
        driver::Script script;
        if (!answers.empty()) {
            EXPECT_TRUE(script.parse(answers)) << script.error();
            script.start(20000);
        }
        const Result r = g_host->invoke(m_object, method, args);
        if (!answers.empty()) {
            EXPECT_FALSE(script.failed()) << method << ": " << script.error();
        }
        return r;
    }

    NPP m_page = nullptr;
    NPObject* m_object = nullptr;
};

// With no key the media id is the Int32 -102; with one it is the key's serial as text.
TEST_F(PluginEndToEnd, PrintNumberWithAndWithoutAKey) {
    Result r = Invoke("GetPrintNumber", {});
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.type, NPVariantType_Int32);
    EXPECT_EQ(r.code, -102);
    Plug(kSerial);
    r = Invoke("GetPrintNumber", {});
    EXPECT_EQ(r.type, NPVariantType_String);
    EXPECT_EQ(r.text, kSerial);
}

// The enrolment and the signature in sequence on the one object: a request made on the key, a
// certificate for its key from the test CA written back, the certificate's information read, and a
// signature with it that `openssl cms -verify` accepts against that CA.
TEST_F(PluginEndToEnd, RequestImportInfoAndSignInSequence) {
    Plug(kSerial);
    const Result request = Invoke("GenerateCertRequest", {"1", "1", "2"}, kPin);
    ASSERT_EQ(request.type, NPVariantType_String) << request.code;
    const size_t bar = request.text.find('|');
    ASSERT_NE(bar, std::string::npos);
    // The request is one line of Base64; cut into the library's 64-character lines to decode it.
    std::string requestText = request.text.substr(0, bar), lines;
    requestText.erase(std::remove(requestText.begin(), requestText.end(), '\n'), requestText.end());
    for (size_t at = 0; at < requestText.size(); at += 64) lines += requestText.substr(at, 64) + "\n";
    const Bytes der = FromBase64Lines(lines);
    const unsigned char* in = der.data();
    X509_REQ* req = d2i_X509_REQ(nullptr, &in, static_cast<long>(der.size()));
    ASSERT_NE(req, nullptr);
    char cn[64] = {};
    X509_NAME_get_text_by_NID(X509_REQ_get_subject_name(req), NID_commonName, cn, sizeof cn);
    const Bytes cert = g_stack->ca().issue(X509_REQ_get0_pubkey(req), cn, 4242);
    X509_REQ_free(req);

    Result r = Invoke("ImportX509Cert", {Base64(cert)});
    EXPECT_EQ(r.type, NPVariantType_Int32);
    ASSERT_EQ(r.code, 0);

    r = Invoke("GetCertInfo", {"1"});
    ASSERT_EQ(r.type, NPVariantType_String) << r.code;
    X509* x = Certificate(cert);
    ASSERT_NE(x, nullptr);
    unsigned char* rsaKey = nullptr;
    const int rsaKeyLength = i2d_PublicKey(X509_get0_pubkey(x), &rsaKey);
    const std::string md5 = UpperHexMd5(Bytes(rsaKey, rsaKey + rsaKeyLength));
    OPENSSL_free(rsaKey);
    X509_free(x);
    EXPECT_EQ(r.text.substr(0, 33), md5 + "|");
    EXPECT_NE(r.text.find(cn), std::string::npos) << r.text;
    EXPECT_EQ(r.text.substr(r.text.size() - 2), "|5");

    const Result signature = Invoke("Sign", {std::string("CN=") + cn, "2", "1", kText, kWarning}, kPin);
    ASSERT_EQ(signature.type, NPVariantType_String) << signature.code;
    EXPECT_EQ(HVRLocalized::GetValue(std::string("WarningMsg")), kWarning) << "the dialog's warning text";
    const std::string derFile = Write("plugin-sign.der", FromBase64Lines(signature.text));
    const std::string content = g_stack->root().at("/tmp/plugin-content.bin");
    EXPECT_EQ(Openssl({"cms", "-verify", "-inform", "DER", "-in", derFile, "-CAfile",
                       Write("ca.pem", g_stack->ca().certificatePem()), "-binary", "-out", content}),
              0);
    EXPECT_EQ(ulvex::test::readFile(content), Gb18030(kText));
    r = Invoke("GetLastErrCode", {});
    EXPECT_EQ(r.type, NPVariantType_Int32);
    EXPECT_EQ(r.code, 0);
}

// A "Sign" short of its warning text is refused before anything is shown; a cancelled PIN dialog
// gives -100, and "GetLastErrCode" reports it afterwards.
TEST_F(PluginEndToEnd, RefusedAndCancelledSignatures) {
    const PluggedKey key = Plug(kSerial);
    const ProvisionedKey p = Provision(key, KeyAlgorithm::Rsa2048);
    const std::string subject = "CN=" + p.commonName;

    {
        // A dialog would run a modal loop, in which this script would find and cancel it.
        bool shown = false;
        driver::Script watch;
        watch.dialog("VerifyPin").then([&](QWidget*) { shown = true; }).click("_cancel");
        watch.start(20000);
        const Result r = g_host->invoke(m_object, "Sign", {subject, "2", "1", kText});
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.type, NPVariantType_Void);
        EXPECT_FALSE(shown) << "no dialog for a call with four arguments";
    }
    Result r = Invoke("Sign", {subject, "2", "1", kText, kWarning}, kCancel);
    EXPECT_EQ(r.type, NPVariantType_Int32);
    EXPECT_EQ(r.code, -100);
    r = Invoke("GetLastErrCode", {});
    EXPECT_EQ(r.type, NPVariantType_Int32);
    EXPECT_EQ(r.code, -100);
}

// The key pulled while its PIN dialog is open: the event thread's notification closes the dialog
// and the call returns a failure.
TEST_F(PluginEndToEnd, RemovingTheKeyClosesItsPinDialog) {
    const PluggedKey key = Plug(kSerial);
    const ProvisionedKey p = Provision(key, KeyAlgorithm::Rsa2048);
    Invoke("GetLastErrCode", {});  // the event thread runs from the first call on
    bool pulled = false;
    driver::Script script;
    // Should the dialog stay, the last step fails after its time-out and closes it.
    script.dialog("VerifyPin")
        .then([&](QWidget*) { pulled = g_stack->unplug(key); })
        .waitUntil([] { return driver::shownWindow("VerifyPin") == nullptr; }, 15000);
    script.start(20000);
    const Result r = g_host->invoke(m_object, "Sign", {"CN=" + p.commonName, "2", "1", kText, kWarning});
    EXPECT_TRUE(pulled);
    EXPECT_FALSE(script.failed()) << "the dialog closed by itself: " << script.error();
    EXPECT_EQ(driver::shownWindow("VerifyPin"), nullptr);
    EXPECT_EQ(r.type, NPVariantType_Int32);
    EXPECT_NE(r.code, 0);
}

// A key arriving resets the language override to "0", whatever a page or the tools app chose.
TEST_F(PluginEndToEnd, ArrivingKeyResetsTheLanguageOverride) {
    Invoke("GetLastErrCode", {});
    HVRLocalized::SetValue(std::string("1033"), std::string("UlangId"), true);
    Plug(kSerial);
    EXPECT_TRUE(ulvex::test::eventually(
        [] { return HVRLocalized::GetValue(std::string("UlangId")) == std::string("0"); }, 10000));
}

}  // namespace
