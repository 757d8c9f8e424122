// The demo's bank signature: the test stack (the build installed under a private root, the
// simulated bus and the monitor) with one simulated key, provisioned as an enrolment leaves it
// (an RSA-2048 pair made on the key and a certificate from the stack's test CA), then
// GMUsbKeySign of the installed libUlvexVARNOHVR over a text with Chinese characters. The PIN
// dialog is answered by an answer script and the key's button presses itself. Writes the Base64
// PKCS #7, the test CA's certificate and the converted text's original into OUTDIR.
//
//   sign-demo OUTDIR
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "Provision.h"
#include "Stack.h"

namespace {

const char kText[] =
    "付款 100.00 元 收款人 张三 账号 6222 0000 1111 2222"
    "<list name=\"_tavo_key_display\"><row>付款 100.00 元</row><row>收款人 张三</row></list>";

void step(const std::string& text) { std::printf("  %s\n", text.c_str()); }

int run(const std::string& outDir) {
    ulvex::test::Stack stack;
    step("test stack: the build installed under " + stack.root().path() + ", bus and monitor started");
    const ulvex::test::PluggedKey key = stack.plug();
    if (!key.slot) {
        std::fprintf(stderr, "  the monitor did not serve the key\n");
        return 1;
    }
    step("key plugged: serial " + key.info.serial + ", slot " + std::to_string(key.slot) +
         ", its button presses itself");
    // The answer script is read when the process shows its first window, which the provisioning's
    // button confirmation may already do.
    stack.answerScript("dialog VerifyPin\ntype _pinValue 12345678\nclick _done\n");
    step("answer script: the PIN dialog gets 12345678 and OK");
    const ulvex::test::ProvisionedKey p = ulvex::test::provision(stack, key, ulvex::test::KeyAlgorithm::Rsa2048);
    step("provisioned: container " + p.container + ", RSA-2048 pair made on the key, certificate CN=" +
         p.commonName + " from the test CA");

    auto sign = stack.fn<long(char*, long, long, const char*, char*, unsigned int)>("libUlvexVARNOHVR.so",
                                                                                     "GMUsbKeySign");
    std::string subject = "CN=" + p.commonName;
    std::vector<char> out(8192, 0);
    step("GMUsbKeySign(\"" + subject + "\", 2 SHA-256, 1 SignedData with content, text, out, 8192)");
    const long code = sign(&subject[0], 2, 1, kText, out.data(), static_cast<unsigned>(out.size()));
    step("GMUsbKeySign returned " + std::to_string(code));
    if (code != 0) return 1;

    ulvex::test::writeFile(outDir + "/signature.b64", out.data());
    ulvex::test::writeFile(outDir + "/ca.pem", p.caCertificatePem);
    ulvex::test::writeFile(outDir + "/text.txt", kText);
    return stack.unplugAll() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: sign-demo OUTDIR\n");
        return 2;
    }
    try {
        return run(argv[1]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "  sign-demo: %s\n", e.what());
        return 1;
    }
}
