// RSA-2048 signatures (SHA-256, PKCS #1 v1.5) per second, side by side in one run: the suite's
// PKCS#11 module on a simulated key behind the monitor, OpenSSL directly, and SoftHSM2 through its
// PKCS#11 module. Prints the ratios after the table.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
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
    CK_SESSION_HANDLE session = 0;
    CK_OBJECT_HANDLE key = 0;

    ModuleSigner() {
        CK_FUNCTION_LIST_EX* p = stack.p11();
        const CK_SLOT_ID slot = stack.plug().slot;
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

    g_softhsm.reset();
    g_module.reset();
    EVP_PKEY_free(g_openssl);
    benchmark::Shutdown();
    return status;
}
