// The natural-layout module driven by a standard PKCS#11 program (pkcs11-tool) against a simulated
// key: slots, objects, login, an RSA key pair made on the key, a signature that the openssl command
// line verifies.
#include <fstream>
#include <sstream>

#include "E2EStack.h"
#include "ProgramRun.h"

#if !defined(P11_NATURAL_MODULE) || !defined(PKCS11_TOOL)
// Runs a standard program once for each step, so every step loads the module in a new process and
// logs in again when it needs to. What links the steps is the key pair, which has to stay on the
// simulated key between runs and is found again by its id, and the text, signature and public key
// files in a folder under the stack's root. The openssl program then checks the signature without
// the module. Empty paths let the file compile when a build lacks either program.
#define P11_NATURAL_MODULE ""
#define PKCS11_TOOL ""
#define NO_TOOL_CHECK 1
#endif

namespace {
using namespace p11e2e;

struct ToolEndToEnd : ModuleEndToEnd {
    void SetUp() override {
#ifdef NO_TOOL_CHECK
        // Skipping in SetUp keeps the test body from running, so the empty paths are never started
        // as programs.
        GTEST_SKIP() << "no natural-layout module or no pkcs11-tool in this build";
#endif
    }
    // The module and slot options go in front of the caller's own; the slot is passed in decimal.
    ToolRun Tool(CK_SLOT_ID slot, std::vector<std::string> args) {
        std::vector<std::string> all = {PKCS11_TOOL, "--module", P11_NATURAL_MODULE, "--slot", std::to_string(slot)};
        all.insert(all.end(), args.begin(), args.end());
        return RunProgram(all);
    }
};

TEST_F(ToolEndToEnd, ListsLogsInMakesAKeyPairAndSignsWhatOpenSslVerifies) {
    const CK_SLOT_ID slot = Plug();
    ASSERT_NE(slot, 0u);
    const std::string dir = g_stack->root().path() + "/tool";
    ulvex::test::makeDirs(dir);

    ToolRun slots = RunProgram({PKCS11_TOOL, "--module", P11_NATURAL_MODULE, "--list-slots"});
    ASSERT_EQ(slots.status, 0) << slots.output;
    std::ostringstream id;
    // The listing shows the slot number in hex, so slot 26 is looked for as (0x1a).
    id << "(0x" << std::hex << slot << ")";
    EXPECT_NE(slots.output.find(id.str()), std::string::npos) << slots.output;

    ToolRun wrong = Tool(slot, {"--login", "--pin", "00000000", "--list-objects"});
    EXPECT_NE(wrong.status, 0);
    EXPECT_NE(wrong.output.find("CKR_PIN_INCORRECT"), std::string::npos) << wrong.output;

    // The id is written in hex: 4b31 stands for the two bytes 4B 31, and the later runs select the
    // pair by it.
    ToolRun gen = Tool(slot, {"--login", "--pin", "12345678", "--keypairgen", "--key-type", "rsa:2048", "--id", "4b31",
                          "--label", "tool key"});
    ASSERT_EQ(gen.status, 0) << gen.output;

    ToolRun objects = Tool(slot, {"--login", "--pin", "12345678", "--list-objects"});
    ASSERT_EQ(objects.status, 0) << objects.output;
    EXPECT_NE(objects.output.find("Private Key Object; RSA"), std::string::npos) << objects.output;
    EXPECT_NE(objects.output.find("Public Key Object; RSA 2048 bits"), std::string::npos) << objects.output;

    const std::string text = dir + "/text", sig = dir + "/sig", pub = dir + "/pub.der";
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // tool reads it.
    std::ofstream(text) << "a text signed through a standard tool";
    ToolRun sign = Tool(slot, {"--login", "--pin", "12345678", "--sign", "-m", "SHA256-RSA-PKCS", "--id", "4b31",
                           "--input-file", text, "--output-file", sig});
    ASSERT_EQ(sign.status, 0) << sign.output;
    // The public key is read without a login.
    ToolRun read = Tool(slot, {"--read-object", "--type", "pubkey", "--id", "4b31", "--output-file", pub});
    ASSERT_EQ(read.status, 0) << read.output;

    ToolRun verify = RunProgram({"openssl", "dgst", "-sha256", "-keyform", "DER", "-verify", pub, "-signature", sig, text});
    EXPECT_EQ(verify.status, 0) << verify.output;
    EXPECT_NE(verify.output.find("Verified OK"), std::string::npos) << verify.output;
    // Opening the file again replaces its text. The same key and signature must now fail, which
    // shows that the success above depended on the signed content.
    std::ofstream(text) << "a changed text";
    EXPECT_NE(RunProgram({"openssl", "dgst", "-sha256", "-keyform", "DER", "-verify", pub, "-signature", sig, text})
                  .status,
              0);
}
}  // namespace
