// After a full run with PINs that occur nowhere else — a key provisioned, an enrolment, a bank
// signature, a PIN change, a PKCS#11 signature and a private data object, every trace at its
// default level — no secret appears in the shared trace log, in any file the suite wrote under the
// root or in any process's standard output or error: the PINs, the PIN hashes and cryptograms, the
// keys of the encrypted sessions, the key pairs' private components and the private object's value,
// each as bytes, hex (either case, with or without the dumps' spaces) and Base64. Left out: the
// simulated key's own state folder, the UI answer script that types the PINs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <cstdio>
#include <set>
#include <string>

#include "FaultSweep.h"
#include "Provision.h"
#include "QbxTrace.h"
#include "QbxTraceCategories.h"

namespace {

using namespace faultsweep;

std::string Hex(const Bytes& b, bool upper, const char* gap) {
    std::string out;
    char two[4];
    for (size_t i = 0; i < b.size(); ++i) {
        std::snprintf(two, sizeof two, upper ? "%02X" : "%02x", b[i]);
        if (i) out += gap;
        out += two;
    }
    return out;
}

// The forms a secret could take in text: its bytes, hex in both cases (plain, and as the trace dumps
// write it, which may break a line, so a 6-byte window of it), and Base64 at each of the three
// alignments (the characters that do not depend on the bytes around it).
std::set<std::string> Forms(const Bytes& secret) {
    std::set<std::string> forms{std::string(secret.begin(), secret.end()), Hex(secret, true, ""), Hex(secret, false, "")};
    for (size_t at = 0; at + 6 <= secret.size(); ++at)
        for (bool upper : {true, false}) forms.insert(Hex(Bytes(secret.begin() + at, secret.begin() + at + 6), upper, " "));
    for (size_t shift = 0; shift < 3; ++shift) {
        Bytes padded(shift, 0);
        padded.insert(padded.end(), secret.begin(), secret.end());
        std::string b64(padded.size() * 4 / 3 + 4, '\0');
        b64.resize(size_t(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&b64[0]), padded.data(), int(padded.size()))));
        const size_t skip = (shift * 4 + 2) / 3 + 1, keep = secret.size() * 4 / 3;
        if (keep > 3 && skip + keep - 3 <= b64.size()) forms.insert(b64.substr(skip, keep - 3));
    }
    return forms;
}

void Files(const std::string& dir, const std::set<std::string>& skip, std::vector<std::string>& out) {
    DIR* d = opendir(dir.c_str());
    if (!d) return;
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name, path = dir + "/" + name;
        if (name == "." || name == ".." || skip.count(path)) continue;
        struct stat st{};
        if (lstat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) Files(path, skip, out);
        else if (S_ISREG(st.st_mode)) out.push_back(path);
    }
    closedir(d);
}

Bytes Bn(const EVP_PKEY* key, const char* name) {
    BIGNUM* bn = nullptr;
    if (!EVP_PKEY_get_bn_param(key, name, &bn)) return {};
    Bytes out(size_t(BN_num_bytes(bn)));
    BN_bn2bin(bn, out.data());
    BN_clear_free(bn);
    return out;
}

TEST(Secrets, NoneReachesALogAFileOrAnOutput) {
    // Every process of the run (the bus, the monitors, the clients) writes its standard output and
    // error where this test reads them.
    char outDir[] = "/tmp/ulvex-secrets-XXXXXX";
    ASSERT_NE(mkdtemp(outDir), nullptr);
    const std::string outputs = std::string(outDir) + "/outputs.txt";
    std::fflush(stdout);
    std::fflush(stderr);
    const int savedOut = dup(1), savedErr = dup(2);
    const int fd = open(outputs.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    dup2(fd, 1);
    dup2(fd, 2);
    close(fd);

    std::vector<Bytes> secrets;
    std::vector<std::pair<std::string, std::string>> searched;  // path, contents
    std::string answers, root, state;
    {
        Sweep s;
        auto& bus = s.stack().bus();
        root = s.stack().root().path();
        state = s.statePath();
        const uint32_t slot = s.plug();
        ASSERT_NE(slot, 0u);
        const uint32_t id = s.key().info.id;
        const auto p = ulvex::test::provision(s.stack(), s.key(), ulvex::test::KeyAlgorithm::Rsa2048, kPin);
        const std::string firstHash = ulvex::test::readFile(state + "/PIN_SECRETS").substr(0, 16);
        answers = s.stack().answerScript("dialog VerifyPin\ntype _pinValue " + kPin + "\nclick _done\n");

        EXPECT_EQ(s.signingClient({ENROL_CLIENT, "1", "1", "2", s.stack().root().at("/tmp/enrol-result")}).code, 0);
        const std::string text = s.stack().root().at("/tmp/sign-text");
        ulvex::test::writeFile(text, "付款 1.00 元<list name=\"_tavo_key_display\"><row>付款 1.00 元</row></list>");
        EXPECT_EQ(s.signingClient({SIGN_CLIENT, "dn", "CN=" + p.commonName, "2", "1", text,
                                   s.stack().root().at("/tmp/sign-result")})
                      .code,
                  0);
        EXPECT_EQ(s.client({"changepin", std::to_string(slot), kPin, kNewPin}).code, 0);
        EXPECT_EQ(s.client({"sign", std::to_string(slot), kNewPin}).code, 0);
        const Bytes value{0x5E, 0xC2, 0xE7, 0x0B, 0x1E, 0xC7, 0x9A, 0x11, 0xD4, 0x7F, 0x3C, 0x88};
        // The module stores no data objects (its answer is CKR_ATTRIBUTE_TYPE_INVALID), but the
        // template passes its attribute log and the object model's dump on the way.
        EXPECT_TRUE(s.client({"p11data", std::to_string(slot), kNewPin, std::string(value.begin(), value.end())}).reported);

        secrets = {Bytes(kPin.begin(), kPin.end()), Bytes(kNewPin.begin(), kNewPin.end()), value,
                   Bytes(firstHash.begin(), firstHash.end())};
        const std::string secondHash = ulvex::test::readFile(state + "/PIN_SECRETS").substr(0, 16);
        secrets.emplace_back(secondHash.begin(), secondHash.end());
        for (const Bytes& k : bus.sessionSecrets(id)) secrets.push_back(k);
        // The PIN proofs and the PIN change's block, as the key received them.
        for (const auto& e : bus.log(id)) {
            const Bytes& c = e.command;
            if (c.size() > 5 && ((c[0] == 0x00 && c[1] == 0x82) || (c[0] == 0x84 && c[1] == 0x24)))
                secrets.emplace_back(c.begin() + 5, c.end());
        }
        // Every key pair's private components, from the key's own memory.
        for (int n = 1; n <= 16; ++n) {
            char name[16];
            std::snprintf(name, sizeof name, "/KEY_%02d", n);
            const std::string blob = ulvex::test::readFile(state + name);
            if (blob.size() < 2 || blob[0] != 'P') continue;
            const unsigned char* in = reinterpret_cast<const unsigned char*>(blob.data()) + 1;
            EVP_PKEY* key = d2i_AutoPrivateKey(nullptr, &in, long(blob.size() - 1));
            if (!key) continue;
            for (const char* part : {OSSL_PKEY_PARAM_RSA_D, OSSL_PKEY_PARAM_RSA_FACTOR1, OSSL_PKEY_PARAM_RSA_FACTOR2,
                                     OSSL_PKEY_PARAM_RSA_EXPONENT1, OSSL_PKEY_PARAM_RSA_EXPONENT2,
                                     OSSL_PKEY_PARAM_RSA_COEFFICIENT1, OSSL_PKEY_PARAM_PRIV_KEY}) {
                const Bytes b = Bn(key, part);
                if (!b.empty()) secrets.push_back(b);
            }
            EVP_PKEY_free(key);
        }
        ASSERT_GE(secrets.size(), 10u) << "the run made the secrets it is meant to check";

        EXPECT_TRUE(s.stack().unplugAll());
        // Read before the stack ends: its root goes with it.
        std::vector<std::string> paths;
        Files(root, {state, answers}, paths);
        paths.push_back(QBX::CTraceFileAndLineInfo::TraceFilePath(QBX::kTraceToken));
        for (const std::string& path : paths) searched.emplace_back(path, ulvex::test::readFile(path));
    }
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(savedOut, 1);
    dup2(savedErr, 2);
    close(savedOut);
    close(savedErr);
    searched.emplace_back(outputs, ulvex::test::readFile(outputs));

    ASSERT_GT(searched.size(), 2u);
    for (const auto& [path, content] : searched) {
        for (size_t i = 0; i < secrets.size(); ++i)
            for (const std::string& form : Forms(secrets[i]))
                EXPECT_EQ(content.find(form), std::string::npos)
                    << "secret " << i << " (" << Hex(secrets[i], true, "") << ") appears in " << path << " as \""
                    << form << "\"";
    }
    if (!HasFailure()) ulvex::test::removeTree(outDir);
    else std::printf("the run's outputs stay in %s\n", outputs.c_str());
}

}  // namespace
