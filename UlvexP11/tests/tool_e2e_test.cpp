// The natural-layout module driven by a standard PKCS#11 program (pkcs11-tool) against a simulated
// key: slots, objects, login, an RSA key pair made on the key, a signature that the openssl command
// line verifies.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "E2EStack.h"

extern char** environ;

#if !defined(P11_NATURAL_MODULE) || !defined(PKCS11_TOOL)
#define P11_NATURAL_MODULE ""
#define PKCS11_TOOL ""
#define NO_TOOL_CHECK 1
#endif

namespace {
using namespace p11e2e;

struct ToolRun {
    int status = -1;
    std::string output;
};

// Runs a program with stdout and stderr captured.
ToolRun RunProgram(std::vector<std::string> args) {
    ToolRun run;
    int fds[2];
    if (pipe(fds) != 0) return run;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    const int spawned = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    if (spawned == 0) {
        char buffer[4096];
        ssize_t n;
        while ((n = read(fds[0], buffer, sizeof buffer)) > 0) run.output.append(buffer, static_cast<size_t>(n));
        int status = 0;
        if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.status = WEXITSTATUS(status);
    }
    close(fds[0]);
    return run;
}

struct ToolEndToEnd : ModuleEndToEnd {
    void SetUp() override {
#ifdef NO_TOOL_CHECK
        GTEST_SKIP() << "no natural-layout module or no pkcs11-tool in this build";
#endif
    }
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
    id << "(0x" << std::hex << slot << ")";
    EXPECT_NE(slots.output.find(id.str()), std::string::npos) << slots.output;

    ToolRun wrong = Tool(slot, {"--login", "--pin", "00000000", "--list-objects"});
    EXPECT_NE(wrong.status, 0);
    EXPECT_NE(wrong.output.find("CKR_PIN_INCORRECT"), std::string::npos) << wrong.output;

    ToolRun gen = Tool(slot, {"--login", "--pin", "12345678", "--keypairgen", "--key-type", "rsa:2048", "--id", "4b31",
                          "--label", "tool key"});
    ASSERT_EQ(gen.status, 0) << gen.output;

    ToolRun objects = Tool(slot, {"--login", "--pin", "12345678", "--list-objects"});
    ASSERT_EQ(objects.status, 0) << objects.output;
    EXPECT_NE(objects.output.find("Private Key Object; RSA"), std::string::npos) << objects.output;
    EXPECT_NE(objects.output.find("Public Key Object; RSA 2048 bits"), std::string::npos) << objects.output;

    const std::string text = dir + "/text", sig = dir + "/sig", pub = dir + "/pub.der";
    std::ofstream(text) << "a text signed through a standard tool";
    ToolRun sign = Tool(slot, {"--login", "--pin", "12345678", "--sign", "-m", "SHA256-RSA-PKCS", "--id", "4b31",
                           "--input-file", text, "--output-file", sig});
    ASSERT_EQ(sign.status, 0) << sign.output;
    ToolRun read = Tool(slot, {"--read-object", "--type", "pubkey", "--id", "4b31", "--output-file", pub});
    ASSERT_EQ(read.status, 0) << read.output;

    ToolRun verify = RunProgram({"openssl", "dgst", "-sha256", "-keyform", "DER", "-verify", pub, "-signature", sig, text});
    EXPECT_EQ(verify.status, 0) << verify.output;
    EXPECT_NE(verify.output.find("Verified OK"), std::string::npos) << verify.output;
    std::ofstream(text) << "a changed text";
    EXPECT_NE(RunProgram({"openssl", "dgst", "-sha256", "-keyform", "DER", "-verify", pub, "-signature", sig, text})
                  .status,
              0);
}
}  // namespace
