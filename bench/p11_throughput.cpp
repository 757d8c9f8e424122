// C_Sign throughput of several processes at once through the suite's PKCS#11 module: 1, 2, 4 and 8
// processes on one simulated key, and 4 processes on 4 keys. Each process loads the installed
// module itself, logs in, finds the key's private key, waits for the common start and signs a fixed
// number of times (RSA-2048, SHA-256); every call that does not answer CKR_OK counts as a failure.
// The same program, started with --signer, is such a process.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Provision.h"
#include "Stack.h"
#include "platform/Paths.h"

namespace {

constexpr int kSignaturesPerProcess = 40;
unsigned char g_text[] = "a text to sign";

// --- one signing process

// Prints "ready", waits for a byte on standard input, signs count times, prints "done <ok> <failed>
// <first failure>" and waits for its standard input to close before it ends its session: a logout
// or a last session closed in one process ends the key's login for all of them.
int Signer(CK_SLOT_ID slot, int count) {
    const std::string path = ulvex::paths::installDir() + "/libJ6P11_VARNO.so";
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) return 10;
    auto get = reinterpret_cast<CK_RV (*)(CK_FUNCTION_LIST_EX**)>(dlsym(module, "C_GetFunctionList"));
    CK_FUNCTION_LIST_EX* p = nullptr;
    if (!get || get(&p) != CKR_OK || p->C_Initialize(nullptr) != CKR_OK) return 11;
    CK_SESSION_HANDLE session = 0;
    if (p->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session) != CKR_OK) return 12;
    CK_UTF8CHAR pin[] = "12345678";
    if (p->C_Login(session, CKU_USER, pin, 8) != CKR_OK) return 13;
    CK_ULONG priClass = 3, n = 0;
    CK_ATTRIBUTE t{0x0, &priClass, sizeof priClass};
    CK_OBJECT_HANDLE key = 0;
    if (p->C_FindObjectsInit(session, &t, 1) != CKR_OK || p->C_FindObjects(session, &key, 1, &n) != CKR_OK ||
        p->C_FindObjectsFinal(session) != CKR_OK || n != 1)
        return 14;
    std::printf("ready\n");
    std::fflush(stdout);
    char go;
    if (::read(0, &go, 1) != 1) return 15;
    int ok = 0, failed = 0;
    CK_RV first = CKR_OK;
    for (int i = 0; i < count; i++) {
        CK_MECHANISM mech{0x40, nullptr, 0};  // CKM_SHA256_RSA_PKCS
        unsigned char sig[256];
        CK_ULONG len = sizeof sig;
        CK_RV rv = p->C_SignInit(session, &mech, key);
        if (rv == CKR_OK) rv = p->C_Sign(session, g_text, 14, sig, &len);
        if (rv == CKR_OK) {
            ok++;
        } else {
            failed++;
            if (first == CKR_OK) first = rv;
        }
    }
    std::printf("done %d %d 0x%lx\n", ok, failed, static_cast<unsigned long>(first));
    std::fflush(stdout);
    while (::read(0, &go, 1) > 0) {
    }
    p->C_CloseSession(session);
    p->C_Finalize(nullptr);
    return 0;
}

// --- the benchmark's side

std::string g_self;
std::unique_ptr<ulvex::test::Stack> g_stack;
std::vector<uint32_t> g_slots;

struct Child {
    pid_t pid = -1;
    int in = -1, out = -1;  // its standard input and output, seen from here
};

Child Start(uint32_t slot) {
    int toChild[2], fromChild[2];
    if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    const std::string slotText = std::to_string(slot), countText = std::to_string(kSignaturesPerProcess);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::dup2(toChild[0], 0);
        ::dup2(fromChild[1], 1);
        ::execl(g_self.c_str(), g_self.c_str(), "--signer", slotText.c_str(), countText.c_str(), nullptr);
        ::_exit(127);
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);
    return {pid, toChild[1], fromChild[0]};
}

// The next line the child writes (without its line feed); empty when it ended first.
std::string ReadLine(const Child& c) {
    std::string line;
    char ch;
    while (::read(c.out, &ch, 1) == 1 && ch != '\n') line += ch;
    return line;
}

int Finish(Child& c) {
    ::close(c.in);
    ::close(c.out);
    int status = 0;
    ::waitpid(c.pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// processes signers, spread over keys keys (process i on key i mod keys).
void BM_Processes(benchmark::State& state) {
    const int processes = static_cast<int>(state.range(0)), keys = static_cast<int>(state.range(1));
    long ok = 0, failed = 0;
    unsigned long firstFailure = 0;
    double seconds = 0;
    for (auto _ : state) {
        std::vector<Child> children;
        for (int i = 0; i < processes; i++) children.push_back(Start(g_slots[size_t(i % keys)]));
        bool ready = true;
        for (const Child& c : children) ready = ReadLine(c) == "ready" && ready;
        if (!ready) {
            for (Child& c : children) Finish(c);
            state.SkipWithError("a signing process did not come up");
            return;
        }
        const auto start = std::chrono::steady_clock::now();
        for (const Child& c : children) (void)!::write(c.in, "g", 1);
        for (const Child& c : children) {
            int o = 0, f = kSignaturesPerProcess;
            unsigned long rv = 0;
            std::sscanf(ReadLine(c).c_str(), "done %d %d 0x%lx", &o, &f, &rv);
            ok += o;
            failed += f;
            if (rv && !firstFailure) firstFailure = rv;
        }
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        for (Child& c : children) Finish(c);
    }
    state.counters["sign/s"] = benchmark::Counter(double(ok) / seconds);
    state.counters["signatures"] = benchmark::Counter(double(ok + failed));
    state.counters["failed"] = benchmark::Counter(double(failed));
    if (firstFailure) state.SetLabel("first failure CKR 0x" + [&] {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%lx", firstFailure);
        return std::string(hex);
    }());
}

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    if (argc == 4 && std::strcmp(argv[1], "--signer") == 0) return Signer(std::strtoul(argv[2], nullptr, 10), std::atoi(argv[3]));
    g_self = "/proc/self/exe";
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) g_self.assign(self, size_t(n));
    benchmark::Initialize(&argc, argv);
    try {
        // The monitor writes a line to its standard output per packet; it gets /dev/null.
        std::fflush(stdout);
        const int out = dup(1), null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        close(null);
        g_stack = std::make_unique<ulvex::test::Stack>();
        for (int i = 0; i < 4; i++) {
            keysim::bus::KeySpec spec;
            spec.serial = "HVR000000000010" + std::to_string(i);
            const ulvex::test::PluggedKey key = g_stack->plug(spec);
            if (!key.slot) throw std::runtime_error("a simulated key did not come up");
            ulvex::test::provision(*g_stack, key, ulvex::test::KeyAlgorithm::Rsa2048);
            g_slots.push_back(key.slot);
        }
        dup2(out, 1);
        close(out);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "no keys to sign with: %s\n", e.what());
        return 1;
    }
    benchmark::RegisterBenchmark("c_sign_throughput", BM_Processes)
        ->ArgNames({"processes", "keys"})
        ->Args({1, 1})
        ->Args({2, 1})
        ->Args({4, 1})
        ->Args({8, 1})
        ->Args({4, 4})
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_stack.reset();
    return 0;
}
