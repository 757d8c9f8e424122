// The installed module for standard PKCS#11 programs (the natural layout) driven by the clients of
// this platform against simulated keys: pkcs11-tool's own test, OpenSSL's PKCS#11 engine signing a
// digest and a certificate request, GnuTLS's p11tool, PyKCS11.
#include <fstream>
#include <sstream>

#include "E2EStack.h"
#include "ProgramRun.h"
#include "platform/Paths.h"

#ifndef P11_CLIENTS
#define PKCS11_TOOL ""
#define P11TOOL ""
#define PKCS11_ENGINE ""
#define PYKCS11_PYTHON ""
#define PYKCS11_CHECKS ""
#define PYKCS11_LOGIN ""
#endif

namespace {
using namespace p11e2e;

const std::string kPin = "12345678";

struct ClientsEndToEnd : ModuleEndToEnd {
    std::string module = ulvex::paths::installDir() + "/libJ6P11_VARNO_standard.so";
    std::string dir;
    CK_SLOT_ID slot = 0;

    void SetUp() override {
#ifndef P11_CLIENTS
        GTEST_SKIP() << "the standard clients are not in this build";
#endif
        slot = Plug();
        ASSERT_NE(slot, 0u);
        dir = g_stack->root().path() + "/clients";
        ulvex::test::makeDirs(dir);
    }
    ToolRun Tool(std::vector<std::string> args) {
        std::vector<std::string> all = {PKCS11_TOOL, "--module", module, "--slot", std::to_string(slot)};
        all.insert(all.end(), args.begin(), args.end());
        return RunProgram(all);
    }
    ToolRun LoggedIn(std::vector<std::string> args) {
        args.insert(args.begin(), {"--login", "--pin", kPin});
        return Tool(args);
    }
    // An RSA-2048 pair made on the key through pkcs11-tool, and its public key as DER in dir.
    std::string MakeRsaPair(const std::string& id, const std::string& label) {
        const ToolRun gen = LoggedIn({"--keypairgen", "--key-type", "rsa:2048", "--id", id, "--label", label});
        EXPECT_EQ(gen.status, 0) << gen.output;
        const std::string pub = dir + "/" + id + ".der";
        const ToolRun read = Tool({"--read-object", "--type", "pubkey", "--id", id, "--output-file", pub});
        EXPECT_EQ(read.status, 0) << read.output;
        return pub;
    }
    std::string Write(const std::string& name, const std::string& bytes) {
        const std::string path = dir + "/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    // An OpenSSL configuration that loads the PKCS#11 engine over the module.
    std::map<std::string, std::string> EngineEnvironment() {
        const std::string conf = Write("openssl.cnf",
            "openssl_conf = init\n[init]\nengines = engines\n[engines]\npkcs11 = pkcs11\n[pkcs11]\n"
            "engine_id = pkcs11\ndynamic_path = " PKCS11_ENGINE "\nMODULE_PATH = " + module + "\ninit = 0\n");
        return {{"OPENSSL_CONF", conf}};
    }
};

std::string Sha256DigestInfo(const std::string& text, const std::string& dir) {
    const std::string in = dir + "/digest-in";
    std::ofstream(in, std::ios::binary) << text;
    const ToolRun d = RunProgram({"openssl", "dgst", "-sha256", "-binary", "-out", dir + "/digest", in});
    EXPECT_EQ(d.status, 0) << d.output;
    std::ifstream f(dir + "/digest", std::ios::binary);
    std::ostringstream digest;
    digest << f.rdbuf();
    static const char prefix[] = "\x30\x31\x30\x0D\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x01\x05\x00\x04\x20";
    return std::string(prefix, sizeof prefix - 1) + digest.str();
}

// pkcs11-tool's own test of every signature mechanism the module lists, on a pair it made; sizes
// and curves the key cannot make are refused with the standard codes.
TEST_F(ClientsEndToEnd, PkcsToolTestPassesAndRefusesWhatTheKeyCannotMake) {
    MakeRsaPair("01", "test key");
    const ToolRun test = LoggedIn({"--test"});
    EXPECT_EQ(test.status, 0) << test.output;
    EXPECT_NE(test.output.find("No errors"), std::string::npos) << test.output;

    const ToolRun big = LoggedIn({"--keypairgen", "--key-type", "rsa:4096", "--id", "02"});
    EXPECT_NE(big.status, 0);
    EXPECT_NE(big.output.find("CKR_KEY_SIZE_RANGE"), std::string::npos) << big.output;
    for (const char* curve : {"EC:secp384r1", "EC:prime256v1"}) {
        const ToolRun ec = LoggedIn({"--keypairgen", "--key-type", curve, "--id", "03"});
        EXPECT_NE(ec.status, 0) << curve;
        EXPECT_NE(ec.output.find("(0x140)"), std::string::npos) << ec.output;  // CKR_CURVE_NOT_SUPPORTED
    }
}

// CKM_RSA_PKCS signs a caller's DigestInfo as given: pkcs11-tool verifies it with the same mechanism
// and openssl verifies it as a SHA-256 signature of the text.
TEST_F(ClientsEndToEnd, RsaPkcsSignsADigestInfoThatVerifiesBothWays) {
    const std::string pub = MakeRsaPair("11", "rsa pkcs");
    const std::string text = "signed through CKM_RSA_PKCS";
    const std::string in = Write("digestinfo", Sha256DigestInfo(text, dir)), sig = dir + "/sig";
    // Besides the DigestInfo, 32 other bytes, which the key signs under the SM3 DigestInfo.
    for (const std::string& input : {in, Write("raw32", std::string(32, '\x5A'))}) {
        const ToolRun sign =
            LoggedIn({"--sign", "-m", "RSA-PKCS", "--id", "11", "--input-file", input, "--output-file", sig});
        ASSERT_EQ(sign.status, 0) << sign.output;
        const ToolRun verify =
            LoggedIn({"--verify", "-m", "RSA-PKCS", "--id", "11", "--input-file", input, "--signature-file", sig});
        EXPECT_EQ(verify.status, 0) << verify.output;
        EXPECT_NE(verify.output.find("Signature is valid"), std::string::npos) << input << verify.output;
    }
    const ToolRun sign = LoggedIn({"--sign", "-m", "RSA-PKCS", "--id", "11", "--input-file", in, "--output-file", sig});
    ASSERT_EQ(sign.status, 0) << sign.output;
    const std::string textFile = Write("text", text);
    const ToolRun ossl =
        RunProgram({"openssl", "dgst", "-sha256", "-keyform", "DER", "-verify", pub, "-signature", sig, textFile});
    EXPECT_NE(ossl.output.find("Verified OK"), std::string::npos) << ossl.output;
    std::string tampered = Sha256DigestInfo(text + ".", dir);
    const ToolRun wrong = LoggedIn({"--verify", "-m", "RSA-PKCS", "--id", "11", "--input-file",
                                    Write("other", tampered), "--signature-file", sig});
    EXPECT_EQ(wrong.output.find("Signature is valid"), std::string::npos) << wrong.output;
}

// OpenSSL's PKCS#11 engine signs a SHA-256 digest and a certificate request with a pkcs11: key.
TEST_F(ClientsEndToEnd, OpenSslEngineSignsADigestAndARequest) {
    const std::string pub = MakeRsaPair("21", "engine key");
    const auto env = EngineEnvironment();
    const std::string key = "pkcs11:object=engine%20key;type=private;pin-value=" + kPin;
    const std::string text = Write("text", "signed by openssl through the module"), sig = dir + "/sig";
    const ToolRun sign = RunProgram(
        {"openssl", "dgst", "-sha256", "-engine", "pkcs11", "-keyform", "engine", "-sign", key, "-out", sig, text}, env);
    ASSERT_EQ(sign.status, 0) << sign.output;
    const ToolRun verify =
        RunProgram({"openssl", "dgst", "-sha256", "-keyform", "DER", "-verify", pub, "-signature", sig, text});
    EXPECT_NE(verify.output.find("Verified OK"), std::string::npos) << verify.output;

    const std::string req = dir + "/req.pem";
    const ToolRun make = RunProgram({"openssl", "req", "-new", "-engine", "pkcs11", "-keyform", "engine", "-key", key,
                                     "-sha256", "-subj", "/CN=through the module", "-out", req},
                                    env);
    ASSERT_EQ(make.status, 0) << make.output;
    // OpenSSL 3.0's req -verify may exit 0 on a failed check: its text tells.
    const ToolRun check = RunProgram({"openssl", "req", "-verify", "-noout", "-in", req});
    EXPECT_NE(check.output.find("verify OK"), std::string::npos) << check.output;
    EXPECT_EQ(check.output.find("fail"), std::string::npos) << check.output;
}

// GnuTLS's p11tool signs through CKM_RSA_PKCS with its own DigestInfo and verifies with the key's
// parameters and with the public key object.
TEST_F(ClientsEndToEnd, P11ToolTestSignPasses) {
    MakeRsaPair("31", "gnutls key");
    const ToolRun run = RunProgram({P11TOOL, "--provider", module, "--login", "--set-pin", kPin, "--test-sign",
                                    "pkcs11:object=gnutls%20key;type=private"});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("Signing using RSA-SHA256... ok"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("Verifying against public key in the token... ok"), std::string::npos) << run.output;
}

// PyKCS11: the handles of C_GenerateKeyPair sign and verify; two sessions' searches interleave
// without mixing, and a second start in one session is refused.
TEST_F(ClientsEndToEnd, PyKcs11HandlesAndInterleavedSearches) {
    const ToolRun run = RunProgram({PYKCS11_PYTHON, PYKCS11_CHECKS, module, std::to_string(slot), kPin});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("generated handles sign and verify"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("interleaved searches keep apart"), std::string::npos) << run.output;
}

// The login rules across processes: one logs in and exits logged in, another (a public session)
// neither signs nor sees private objects; one process's logout ends another's login.
TEST_F(ClientsEndToEnd, PyKcs11SignsOnlyAfterItsOwnLogin) {
    const ToolRun run = RunProgram({PYKCS11_PYTHON, PYKCS11_LOGIN, module, std::to_string(slot), kPin});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("a process that never logged in cannot sign"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("another process's logout ends"), std::string::npos) << run.output;
}

// A blocked PIN reads as locked, not as "count low"; pkcs11-tool shows the same.
TEST_F(ClientsEndToEnd, BlockedPinIsReportedLocked) {
    CK_SESSION_HANDLE h;
    ASSERT_EQ(p11->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &h), CKR_OK);
    CK_UTF8CHAR wrong[] = "00000000";
    for (int i = 0; i < 6; ++i) p11->C_Login(h, CKU_USER, wrong, 8);
    CK_TOKEN_INFO info;
    ASSERT_EQ(p11->C_GetTokenInfo(slot, &info), CKR_OK);
    EXPECT_EQ(info.flags & (CKF_USER_PIN_LOCKED | CKF_USER_PIN_COUNT_LOW), CKF_USER_PIN_LOCKED);
    const ToolRun list = RunProgram({PKCS11_TOOL, "--module", module, "--list-token-slots"});
    EXPECT_NE(list.output.find("user PIN locked"), std::string::npos) << list.output;
    EXPECT_EQ(list.output.find("user PIN count low"), std::string::npos) << list.output;
}

}  // namespace
