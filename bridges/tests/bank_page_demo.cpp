// The demo's bank page: the test stack with a fresh simulated key, the host app started by the
// monitor's launcher, and a bank page in headless chromium that enrols the key (request, certificate
// from the test CA, import) and signs a text with Chinese characters through the extension. Writes
// what the page received (received.json), the Base64 PKCS #7 (signature.b64), the test CA's
// certificate (ca.pem) and the signed text (text.txt) into OUTDIR.
//
//   bank-page-demo OUTDIR
#include <cstdio>
#include <exception>
#include <string>

#include "BridgeTestSupport.h"

namespace {

void step(const std::string& text) { std::printf("  %s\n", text.c_str()); }

int run(const std::string& outDir) {
    bridgetest::PageStack s;
    step("test stack under " + s.stack.root().path() + ": bus, monitor, key " + s.key.info.serial + " in slot " +
         std::to_string(s.key.slot));
    step("the monitor's launcher started VARNO_Halvinor_Sign (pid " + std::to_string(s.host.pid) + ")");
    step("bank page " + s.page.origin() + "/bank.html in headless chromium with the extension HVRVARNOAppExtension");
    const nlohmann::json got = s.page.run("bank.html", 120000);
    if (got.contains("error")) {
        std::fprintf(stderr, "  the page failed: %s\n", got["error"].get<std::string>().c_str());
        return 1;
    }
    for (const char* func : {"isExtensionOK", "GetDriverVersion", "GetPrintNumber", "ImportX509Cert", "GetCertInfo"})
        step(std::string(func) + " -> \"" + got[func]["ret"].get<std::string>() + "\"");
    step("GenerateCertRequest -> a PKCS #10 request and its attestation (" +
         std::to_string(got["GenerateCertRequest"]["ret"].get<std::string>().size()) + " characters); the bank issued " +
         "a certificate for it");
    ulvex::test::writeFile(outDir + "/received.json", got.dump(2));
    ulvex::test::writeFile(outDir + "/signature.b64", got["Sign"]["ret"].get<std::string>());
    ulvex::test::writeFile(outDir + "/ca.pem", s.stack.ca().certificatePem());
    ulvex::test::writeFile(outDir + "/text.txt", banktest::kSignText);
    return s.stack.unplugAll() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: bank-page-demo OUTDIR\n");
        return 2;
    }
    try {
        return run(argv[1]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "  bank-page-demo: %s\n", e.what());
        return 1;
    }
}
