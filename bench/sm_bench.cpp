// Throughput of this project's SM3, SM4 (ECB, CBC) and SM2 (sign, verify) next to OpenSSL 3's own
// implementations on the same inputs; prints ours / OpenSSL for every pair after the run.
#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <unistd.h>
#include <string>
#include <vector>

#include "Sm2.h"
#include "Sm3.h"
#include "Sm4.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Measures pairs of benchmarks that do the same work, one through the project's code and one
// through OpenSSL, and compares their rates. registerAll() gives both halves of a pair names that
// differ only in "/ours" and "/openssl". RatioReporter collects the rates while the benchmarks
// run, and printRatios() later matches the halves by those names. The inputs are random and are
// made before the timed loops, and the SM2 benchmarks share one key pair.
Bytes randomBytes(size_t n) {
    Bytes b(n);
    RAND_bytes(b.data(), (int)n);
    return b;
}

void sm3Ours(benchmark::State& state, size_t size) {
    Bytes data = randomBytes(size);
    unsigned char d[32];
    for (auto _ : state) {
        SM3(data.data(), (int)size, d);
        // Makes the compiler treat the digest as used, so the hashing cannot be dropped as dead
        // code.
        benchmark::DoNotOptimize(d);
    }
    // Total bytes over all passes, which the library turns into bytes_per_second: 1000 passes over
    // 1024 bytes count as 1,024,000.
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)size);
}

void sm3Openssl(benchmark::State& state, size_t size) {
    Bytes data = randomBytes(size);
    // Fetched once outside the loop, so the algorithm lookup is not part of the measured time; the
    // init inside the loop is needed, since a finished digest context must be started again.
    EVP_MD* md = EVP_MD_fetch(nullptr, "SM3", nullptr);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    unsigned char d[32];
    unsigned len = 0;
    for (auto _ : state) {
        EVP_DigestInit_ex(ctx, md, nullptr);
        EVP_DigestUpdate(ctx, data.data(), size);
        EVP_DigestFinal_ex(ctx, d, &len);
        benchmark::DoNotOptimize(d);
    }
    EVP_MD_CTX_free(ctx);
    EVP_MD_free(md);
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)size);
}

// One EVP cipher context, initialised once, encrypting (or decrypting) the same buffer over and over.
void cipher(benchmark::State& state, const EVP_CIPHER* c, size_t size, int enc) {
    Bytes key = randomBytes(16), iv = randomBytes(16), data = randomBytes(size), out(size + 16);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(ctx, c, nullptr, key.data(), iv.data(), enc);
    // Without padding each update writes as many bytes as it reads, provided size is a multiple of
    // the 16-byte block: 8192 bytes are 512 blocks. No final call is made, so in CBC mode the
    // chaining value runs on from one pass into the next.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    int n = 0;
    for (auto _ : state) {
        EVP_CipherUpdate(ctx, out.data(), &n, data.data(), (int)size);
        benchmark::DoNotOptimize(out.data());
    }
    EVP_CIPHER_CTX_free(ctx);
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)size);
}

// Fetches the cipher by name outside the timed loop and hands it to the same cipher() that
// measures the project's SM4, so both sides pass through the same EVP calls.
void sm4Openssl(benchmark::State& state, const char* name, size_t size, int enc) {
    EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, name, nullptr);
    cipher(state, c, size, enc);
    EVP_CIPHER_free(c);
}

// A key pair held both as the project's key and as an OpenSSL SM2 key.
struct KeyPair {
    EC_KEY* ours = nullptr;
    EVP_PKEY* openssl = nullptr;
    // Generates the key on the project's side and copies its numbers into OpenSSL, so that either
    // side can check signatures made by the other.
    KeyPair() {
        ours = SM2_KEY_new_by_curve_name(NID_sm2);
        EC_KEY_generate_key(ours);
        // An uncompressed point on a 256-bit curve: one format byte and two 32-byte coordinates,
        // 65 in all.
        unsigned char pub[65];
        EC_POINT_point2oct(EC_KEY_get0_group(ours), EC_KEY_get0_public_key(ours), POINT_CONVERSION_UNCOMPRESSED, pub,
                           sizeof pub, nullptr);
        OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
        OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0);
        OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, pub, sizeof pub);
        // The builder keeps only a pointer to the number until OSSL_PARAM_BLD_to_param copies it,
        // so ours must outlive that call.
        OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_PRIV_KEY, EC_KEY_get0_private_key(ours));
        OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr);
        EVP_PKEY_fromdata_init(ctx);
        EVP_PKEY_fromdata(ctx, &openssl, EVP_PKEY_KEYPAIR, params);
        EVP_PKEY_CTX_free(ctx);
        OSSL_PARAM_free(params);
        OSSL_PARAM_BLD_free(bld);
    }
    ~KeyPair() {
        EC_KEY_free(ours);
        EVP_PKEY_free(openssl);
    }
};

// Built at the first call and kept until the program exits; later calls return the same pair.
KeyPair& keyPair() {
    static KeyPair k;
    return k;
}

void sm2SignOurs(benchmark::State& state) {
    // These 32 bytes take the place of a finished digest, so no hashing is included in the signing
    // time.
    Bytes e = randomBytes(32);
    unsigned char sig[SM2_MAX_DER_SIGNATURE];
    for (auto _ : state) benchmark::DoNotOptimize(SM2_sign(e.data(), 32, sig, keyPair().ours));
    state.SetItemsProcessed(state.iterations());
}

void sm2SignOpenssl(benchmark::State& state) {
    Bytes e = randomBytes(32);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(keyPair().openssl, nullptr);
    EVP_PKEY_sign_init(ctx);
    unsigned char sig[80];
    for (auto _ : state) {
        // len is the room on entry and the signature's length on return, and DER lengths vary.
        // Without the reset, a 70-byte result would leave too little room for a following one of
        // 71 or 72 bytes.
        size_t len = sizeof sig;
        benchmark::DoNotOptimize(EVP_PKEY_sign(ctx, sig, &len, e.data(), 32));
    }
    EVP_PKEY_CTX_free(ctx);
    state.SetItemsProcessed(state.iterations());
}

void sm2VerifyOurs(benchmark::State& state) {
    Bytes e = randomBytes(32);
    unsigned char sig[SM2_MAX_DER_SIGNATURE];
    // SM2_sign returns the length of the DER signature, which the verification needs. Signing
    // happens once, ahead of the loop, so only verification is timed.
    int len = SM2_sign(e.data(), 32, sig, keyPair().ours);
    for (auto _ : state) {
        if (SM2_verify(e.data(), 32, sig, len, keyPair().ours) != 1) state.SkipWithError("verify failed");
    }
    state.SetItemsProcessed(state.iterations());
}

void sm2VerifyOpenssl(benchmark::State& state) {
    Bytes e = randomBytes(32);
    unsigned char sig[SM2_MAX_DER_SIGNATURE];
    // The signature comes from the project's code and is checked by OpenSSL, which works only
    // because both keys in KeyPair are the same.
    int len = SM2_sign(e.data(), 32, sig, keyPair().ours);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(keyPair().openssl, nullptr);
    EVP_PKEY_verify_init(ctx);
    for (auto _ : state) {
        if (EVP_PKEY_verify(ctx, sig, (size_t)len, e.data(), 32) != 1) state.SkipWithError("verify failed");
    }
    EVP_PKEY_CTX_free(ctx);
    state.SetItemsProcessed(state.iterations());
}

// Anything registered here needs a partner with the same name apart from "/ours" or "/openssl",
// otherwise it gets no line in the ratio table.
void registerAll() {
    for (size_t size : {64, 1024, 8192}) {
        std::string s = std::to_string(size);
        benchmark::RegisterBenchmark(("sm3/ours/" + s).c_str(), sm3Ours, size);
        benchmark::RegisterBenchmark(("sm3/openssl/" + s).c_str(), sm3Openssl, size);
    }
    const size_t size = 8192;
    benchmark::RegisterBenchmark("sm4-ecb/ours/8192", cipher, ulvex::sm::EVP_sm4_ecb(), size, 1);
    benchmark::RegisterBenchmark("sm4-ecb/openssl/8192", sm4Openssl, "SM4-ECB", size, 1);
    benchmark::RegisterBenchmark("sm4-cbc/ours/8192", cipher, ulvex::sm::EVP_sm4_cbc(), size, 1);
    benchmark::RegisterBenchmark("sm4-cbc/openssl/8192", sm4Openssl, "SM4-CBC", size, 1);
    benchmark::RegisterBenchmark("sm4-cbc-decrypt/ours/8192", cipher, ulvex::sm::EVP_sm4_cbc(), size, 0);
    benchmark::RegisterBenchmark("sm4-cbc-decrypt/openssl/8192", sm4Openssl, "SM4-CBC", size, 0);
    benchmark::RegisterBenchmark("sm2-sign/ours", sm2SignOurs);
    benchmark::RegisterBenchmark("sm2-sign/openssl", sm2SignOpenssl);
    benchmark::RegisterBenchmark("sm2-verify/ours", sm2VerifyOurs);
    benchmark::RegisterBenchmark("sm2-verify/openssl", sm2VerifyOpenssl);
}

// Prints as the console reporter does and keeps every measured rate for the ratio table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // Aggregate rows such as mean and median, which the library adds for repeated runs,
            // are left out so that they do not count as measurements; failed runs are left out
            // too.
            if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
            for (const char* name : {"bytes_per_second", "items_per_second"}) {
                auto it = run.counters.find(name);
                // Repetitions share one function name, so their rates gather in one vector. Each
                // benchmark sets either bytes or items processed, so a vector never mixes the two
                // units.
                if (it != run.counters.end()) m_rates[run.run_name.function_name].push_back(it->second.value);
            }
        }
    }

    void printRatios() const {
        std::printf("\nours / OpenSSL 3 (median rate of the repetitions; above 1 is faster)\n");
        for (const auto& [name, rates] : m_rates) {
            // For "sm3/ours/64" at is 3; skipping the 5 characters of "/ours" leaves "/64", which
            // gives the reference "sm3/openssl/64" and the printed name "sm3/64".
            size_t at = name.find("/ours");
            if (at == std::string::npos) continue;
            std::string reference = name.substr(0, at) + "/openssl" + name.substr(at + 5);
            auto ref = m_rates.find(reference);
            // The partner is absent when a filter left it out or its runs failed; the pair is then
            // passed over.
            if (ref == m_rates.end()) continue;
            std::printf("  %-24s %6.2f\n", (name.substr(0, at) + name.substr(at + 5)).c_str(),
                        median(rates) / median(ref->second));
        }
    }

private:
    // Takes a copy because it sorts. For 4, 1, 3, 2 it gives (2 + 3) / 2 = 2.5. The vector must
    // not be empty, which holds because entries in m_rates arise only by adding a rate.
    static double median(std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    }
    std::map<std::string, std::vector<double>> m_rates;
};

}  // namespace

// Registration has to precede the run, and the ratios can be printed only after it, once the
// reporter has seen all results. An unknown command-line argument ends the program with 1 before
// anything is measured.
int main(int argc, char** argv) {
    registerAll();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    return 0;
}
