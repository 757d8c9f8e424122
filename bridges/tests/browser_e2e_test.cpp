// The bridge end to end: a bank page on 127.0.0.1 in headless chromium, the installed extension and
// its native side, the host app VARNO_Halvinor_Sign started by the monitor's launcher when the key
// arrives, and below it the whole stack on a simulated key. The page enrols the key (request,
// certificate issued by the test CA, import), reads its certificate information and signs a
// Chinese text; openssl cms checks the signature against the test CA.
#include <gtest/gtest.h>

#include <string>

#include "BridgeTestSupport.h"

namespace {

TEST(BrowserBridge, ABankPageEnrolsAndSignsThroughTheHostApp) {
    bridgetest::PageStack s;
    EXPECT_NE(s.host.log().find("Extension state 1, error (null)"), std::string::npos) << s.host.log();

    const nlohmann::json got = s.page.run("bank.html", 120000);
    ASSERT_FALSE(got.contains("error")) << got.dump(2);
    SCOPED_TRACE(got.dump(2));

    EXPECT_EQ(got["isExtensionOK"]["ret"], "0");
    EXPECT_EQ(got["isExtensionOK"]["func"], "isExtensionOK");
    EXPECT_EQ(got["isExtensionOK"]["bankRef"], "first") << "the page's own keys come back";
    EXPECT_EQ(got["twins"][0]["bankRef"], "twin-a") << "each of two identical requests gets its own reply";
    EXPECT_EQ(got["twins"][1]["bankRef"], "twin-b");
    EXPECT_NE(got["twins"][0]["HVRRequestId"], got["twins"][1]["HVRRequestId"]);
    EXPECT_EQ(got["GetDriverVersion"]["ret"], "2.0.0.1128");
    EXPECT_EQ(got["GetPrintNumber"]["ret"], "0123456789");

    const std::string request = got["GenerateCertRequest"]["ret"];
    EXPECT_NE(request.find('|'), std::string::npos) << "request and attestation";
    EXPECT_FALSE(got["certificate"].get<std::string>().empty()) << "the bank issued a certificate for the request";
    EXPECT_EQ(got["ImportX509Cert"]["ret"], "0");
    const std::string info = got["GetCertInfo"]["ret"];
    ASSERT_GT(info.size(), 2u);
    EXPECT_EQ(info.substr(info.size() - 2), "|5") << "public-key MD5, subject, 5";
    EXPECT_NE(info.find("0123456789#$0010"), std::string::npos) << "the subject of the issued certificate";

    const std::string signature = got["Sign"]["ret"];
    ASSERT_GT(signature.size(), 100u) << "a Base64 SignedData, not a code";
    const bridgetest::CmsCheck cms = bridgetest::verifyCms(s.stack, signature);
    EXPECT_EQ(cms.status, 0) << cms.output;
    EXPECT_EQ(cms.content, bridgetest::gb18030(banktest::kSignText)) << "the signed content is the page's text";

    EXPECT_EQ(got["otherOriginAnswered"], false) << "a page of another origin is not served";
    EXPECT_TRUE(s.stack.unplugAll());
}

}  // namespace
