// RSA-2048 signatures (SHA-256, PKCS #1 v1.5) per second, side by side in one run: the suite's
// PKCS#11 module on a simulated key behind the monitor, OpenSSL directly, and SoftHSM2 through its
// PKCS#11 module. Prints the ratios after the table, then what one signature through the module
// costs whom: the simulated card's own time (as the bus measures it), the stand-in USB's (its bulk
// transfers, each one round trip to the bus), and the product's share, the rest.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include <openssl/evp.h>
#include <openssl/rsa.h>

#include "p11_softhsm.h"
#include "Stack.h"

namespace {

unsigned char g_text[] = "a text to sign";
constexpr size_t kTextLen = 14;

// The suite's module: a logged-in session and the private key of a pair generated on the key.
struct ModuleSigner {
    ulvex::test::Stack stack;
    ulvex::test::PluggedKey plugged;
    CK_SESSION_HANDLE session = 0;
    CK_OBJECT_HANDLE key = 0;

    ModuleSigner() {
        CK_FUNCTION_LIST_EX* p = stack.p11();
        plugged = stack.plug();
        const CK_SLOT_ID slot = plugged.slot;
        if (!slot || !ulvex::test::eventually([&] {
                CK_TOKEN_INFO info;
                return p->C_GetTokenInfo(slot, &info) == CKR_OK;
            }))
            throw std::runtime_error("the simulated key did not come up");
        auto check = [](CK_RV rv, const char* step) {
            if (rv != CKR_OK) throw std::runtime_error(std::string(step) + " answered " + std::to_string(rv));
        };
        check(p->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION | CKF_REUSE_SESSION, nullptr, nullptr, &session),
              "C_OpenSession");
        CK_UTF8CHAR pin[] = "12345678";
        check(p->C_Login(session, CKU_USER, pin, 8), "C_Login");
        CK_ULONG rsa = 0, bits = 2048, priClass = 3;
        CK_BYTE exponent[] = {1, 0, 1}, yes = 1;
        CK_MECHANISM gen{0x0, nullptr, 0};
        CK_ATTRIBUTE pubT[] = {{0x100, &rsa, 8}, {0x121, &bits, 8}, {0x122, exponent, 3}, {0x1, &yes, 1}};
        CK_ATTRIBUTE priT[] = {{0x1, &yes, 1}, {0x2, &yes, 1}, {0x108, &yes, 1}};
        CK_OBJECT_HANDLE pub = 0, pri = 0;
        check(p->C_GenerateKeyPair(session, &gen, pubT, 4, priT, 3, &pub, &pri), "C_GenerateKeyPair");
        // The generated handles belong to the module's own list; the key's own handle is found again.
        CK_ATTRIBUTE t{0x0, &priClass, 8};
        CK_ULONG n = 0;
        check(p->C_FindObjectsInit(session, &t, 1), "C_FindObjectsInit");
        check(p->C_FindObjects(session, &key, 1, &n), "C_FindObjects");
        check(p->C_FindObjectsFinal(session), "C_FindObjectsFinal");
        if (n != 1) throw std::runtime_error("no private key found");
    }
    bool sign(unsigned char* sig, CK_ULONG* sigLen) {
        CK_FUNCTION_LIST_EX* p = stack.p11();
        CK_MECHANISM mech{0x40, nullptr, 0};
        return p->C_SignInit(session, &mech, key) == CKR_OK &&
               p->C_Sign(session, g_text, kTextLen, sig, sigLen) == CKR_OK;
    }
};

std::unique_ptr<ModuleSigner> g_module;
std::unique_ptr<p11bench::SoftHsmSigner> g_softhsm;
EVP_PKEY* g_openssl = nullptr;

constexpr const char* kModule = "rsa2048_sign/suite_module_simulated_key";
constexpr const char* kOpenSsl = "rsa2048_sign/openssl_evp";
constexpr const char* kSoftHsm = "rsa2048_sign/softhsm2";

void SetRate(benchmark::State& state) {
    state.counters["sign/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Module(benchmark::State& state) {
    unsigned char sig[256];
    for (auto _ : state) {
        CK_ULONG len = sizeof sig;
        if (!g_module->sign(sig, &len) || len != 256) {
            state.SkipWithError("C_Sign failed");
            break;
        }
        benchmark::DoNotOptimize(sig);
    }
    SetRate(state);
}

void BM_OpenSsl(benchmark::State& state) {
    unsigned char sig[256];
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    for (auto _ : state) {
        size_t len = sizeof sig;
        EVP_PKEY_CTX* pctx = nullptr;
        if (EVP_DigestSignInit(ctx, &pctx, EVP_sha256(), nullptr, g_openssl) != 1 ||
            EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) != 1 ||
            EVP_DigestSign(ctx, sig, &len, g_text, kTextLen) != 1 || len != 256) {
            state.SkipWithError("EVP_DigestSign failed");
            break;
        }
        benchmark::DoNotOptimize(sig);
        EVP_MD_CTX_reset(ctx);
    }
    EVP_MD_CTX_free(ctx);
    SetRate(state);
}

void BM_SoftHsm(benchmark::State& state) {
    unsigned char sig[256];
    for (auto _ : state) {
        size_t len = sizeof sig;
        if (!g_softhsm->sign(g_text, kTextLen, sig, &len) || len != 256) {
            state.SkipWithError("C_Sign failed");
            break;
        }
        benchmark::DoNotOptimize(sig);
    }
    SetRate(state);
}

// The console table, keeping each run's signatures per second for the ratios.
class RateReporter : public benchmark::ConsoleReporter {
public:
    RateReporter() : ConsoleReporter(isatty(1) ? OO_Defaults : OO_Tabular) {}
    std::map<std::string, double> rates;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            auto it = run.counters.find("sign/s");
            if (!run.error_occurred && it != run.counters.end()) rates[run.benchmark_name()] = it->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    double rate(const char* prefix) const {
        for (const auto& [name, value] : rates)
            if (name.rfind(prefix, 0) == 0) return value;
        return 0;
    }
};

void ratio(const RateReporter& r, const char* a, const char* b) {
    const double x = r.rate(a), y = r.rate(b);
    if (x > 0 && y > 0) std::printf("  %-40s / %-40s = %.4g\n", a, b, x / y);
}

using Clock = std::chrono::steady_clock;
double MsSince(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

// CPU time (user and system) of a process so far, in ms: this one, or another by its id.
double CpuMs(pid_t pid = 0) {
    if (pid == 0) {
        rusage u{};
        getrusage(RUSAGE_SELF, &u);
        return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
    }
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(stat.substr(close + 2));
    std::string f;
    double ticks = 0;
    for (int i = 3; fields >> f && i <= 15; i++)
        if (i == 14 || i == 15) ticks += std::stod(f);  // utime, stime
    return ticks * 1e3 / double(sysconf(_SC_CLK_TCK));
}

size_t LogLines(const std::string& path) {
    size_t lines = 0;
    for (const std::string& p : {path, path + ".1"}) {
        std::ifstream in(p, std::ios::binary);
        for (std::string line; std::getline(in, line);) lines++;
    }
    return lines;
}

// One signature through the module taken apart, over the quietest of rounds of n signatures: the
// card's time and the bulk transfers from the bus, one stand-in round trip timed on the bus's own
// socket, the commands that reached the card and the trace lines written. The product's share is
// what remains. The CPU time of the caller and of the monitor is printed beside it, since a busy
// machine stretches the wall-clock figures.
void Breakdown(ModuleSigner& m, double opensslMs, int n, int rounds) {
    keysim::bus::BusClient& bus = m.stack.bus();
    const uint32_t id = m.plugged.info.id;
    const int kPings = 2000;
    Clock::time_point start = Clock::now();
    for (int i = 0; i < kPings; i++) bus.ping();
    const double roundTripMs = MsSince(start) / kPings;

    const std::string log = m.stack.root().at("/tmp/Ulvex_VARNO.log");
    const pid_t monitor = m.stack.monitor().pid();
    struct Round {
        double totalMs, cardMs, transfers, commands, lines, clientCpuMs, monitorCpuMs;
    } best{};
    int failed = 0;
    unsigned char sig[256];
    for (int round = 0; round < rounds; round++) {
        const size_t linesBefore = LogLines(log);
        bus.clearLog(id);
        const keysim::bus::BusClient::Stats before = bus.stats(id);
        const double clientCpu = CpuMs(), monitorCpu = CpuMs(monitor);
        start = Clock::now();
        for (int i = 0; i < n; i++) {
            CK_ULONG len = sizeof sig;
            if (!m.sign(sig, &len)) failed++;
        }
        Round r;
        r.totalMs = MsSince(start) / n;
        r.clientCpuMs = (CpuMs() - clientCpu) / n;
        r.monitorCpuMs = (CpuMs(monitor) - monitorCpu) / n;
        const keysim::bus::BusClient::Stats after = bus.stats(id);
        r.commands = double(bus.log(id).size()) / n;
        r.lines = double(LogLines(log) - linesBefore) / n;
        r.cardMs = double(after.cardNanos - before.cardNanos) / 1e6 / n;
        r.transfers = double(after.transfers - before.transfers) / n;
        if (round == 0 || r.totalMs < best.totalMs) best = r;
    }
    const double totalMs = best.totalMs, cardMs = best.cardMs, transfers = best.transfers;
    const double commands = best.commands, lines = best.lines;
    const double usbMs = transfers * roundTripMs;
    const double productMs = totalMs - cardMs - usbMs;
    std::printf("\nOne C_SignInit + C_Sign through the module, the quietest of %d rounds of %d signatures (%d failed):\n",
                rounds, n, failed);
    std::printf("  %-52s %8.3f ms\n", "total", totalMs);
    std::printf("  %-52s %8.3f ms\n", "simulated card's own time", cardMs);
    std::printf("  %-52s %8.3f ms  (%.1f transfers x %.1f us)\n", "stand-in USB (bulk transfers to the bus)", usbMs,
                transfers, roundTripMs * 1000);
    std::printf("  %-52s %8.3f ms\n", "product's share (total - card - USB)", productMs);
    std::printf("  %-52s %8.3f ms\n", "CPU time of the caller (module, token library)", best.clientCpuMs);
    std::printf("  %-52s %8.3f ms\n", "CPU time of the monitor (with its stand-in libusb)", best.monitorCpuMs);
    std::printf("  %-52s %8.1f\n", "commands that reached the card", commands);
    std::printf("  %-52s %8.1f\n", "trace lines in the shared log", lines);
    if (opensslMs > 0) {
        std::printf("  %-52s %8.3f ms\n", "the same signature made directly by OpenSSL", opensslMs);
        std::printf("  %-52s %8.3g  (goal: below 1)\n", "product's share / OpenSSL's signature", productMs / opensslMs);
    }
}

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    benchmark::Initialize(&argc, argv);
    const char* softhsmModule = std::getenv("P11BENCH_SOFTHSM_MODULE");
    if (!softhsmModule) softhsmModule = "/usr/lib/softhsm/libsofthsm2.so";

    int status = 0;
    try {
        // The monitor writes a line to its standard output per packet; it gets /dev/null, not the table.
        std::fflush(stdout);
        const int out = dup(1), null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        close(null);
        struct Restore {
            int fd;
            ~Restore() {
                dup2(fd, 1);
                close(fd);
            }
        } restore{out};
        g_module = std::make_unique<ModuleSigner>();
        benchmark::RegisterBenchmark(kModule, BM_Module)->UseRealTime()->Unit(benchmark::kMillisecond);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "suite module left out: %s\n", e.what());
        status = 1;
    }
    g_openssl = EVP_RSA_gen(2048);
    if (g_openssl) benchmark::RegisterBenchmark(kOpenSsl, BM_OpenSsl)->Unit(benchmark::kMillisecond);
    try {
        g_softhsm = std::make_unique<p11bench::SoftHsmSigner>(softhsmModule);
        benchmark::RegisterBenchmark(kSoftHsm, BM_SoftHsm)->UseRealTime()->Unit(benchmark::kMillisecond);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "SoftHSM2 left out: %s\n", e.what());
        status = 1;
    }

    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nRSA-2048 SHA-256 PKCS #1 v1.5 signatures per second, ratios:\n");
    ratio(reporter, kModule, kOpenSsl);
    ratio(reporter, kModule, kSoftHsm);
    ratio(reporter, kSoftHsm, kOpenSsl);
    if (g_module) {
        const double openssl = reporter.rate(kOpenSsl);
        Breakdown(*g_module, openssl > 0 ? 1000.0 / openssl : 0, 100, 5);
    }

    g_softhsm.reset();
    g_module.reset();
    EVP_PKEY_free(g_openssl);
    benchmark::Shutdown();
    return status;
}
