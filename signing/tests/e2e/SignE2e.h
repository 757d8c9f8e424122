// The end-to-end sign tests' common ground: the stack, a program run with the test's environment,
// OpenSSL on the command line, the library's Base64 lines, SignedData as a verifier reads it, and
// the fixture that plugs and provisions keys and reads what the key displayed.
#pragma once
#include <fcntl.h>
#include <gtest/gtest.h>
#include <iconv.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "GMUsbKeyCommonEx.h"
#include "OsslKeys.h"
#include "Provision.h"
#include "Stack.h"
#include "token/P11Token.h"

extern char** environ;

namespace signe2e {

using ulvex::test::KeyAlgorithm;
using ulvex::test::PluggedKey;
using ulvex::test::ProvisionedKey;
using Bytes = std::vector<uint8_t>;

inline const std::string kListOpen = "<list name=\"_tavo_key_display\">";
inline const std::string kList = kListOpen + "<row>付款 100.00 元</row><row>收款人 张三</row></list>";
inline const std::string kText = "付款 100.00 元 收款人 张三 账号 6222 0000 1111 2222" + kList;
inline const std::string kPin = "dialog VerifyPin\ntype _pinValue 12345678\nclick _done\n";
inline const std::string kWrongPin = "dialog VerifyPin\ntype _pinValue 87654321\nclick _done\n";
inline const std::string kCancel = "dialog VerifyPin\nclick _cancel\n";
inline const std::string kBlockedMessage = "dialog Message\nclick _done02\n";

inline ulvex::test::Stack* g_stack = nullptr;

// Runs a program with the test's environment; its exit status, or -1 when it did not exit by itself
// within the time-out (it is killed then).
inline int RunProgram(const std::vector<std::string>& args, int timeoutMs = 120000) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (spawned != 0) return -1;
    int status = 0;
    if (!ulvex::test::eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; }, timeoutMs)) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline int Openssl(std::vector<std::string> args) {
    args.insert(args.begin(), OPENSSL_PROGRAM);
    return RunProgram(args);
}

inline std::string Gb18030(const std::string& utf8) {
    iconv_t cd = iconv_open("GB18030", "UTF-8");
    std::string out(utf8.size() * 4, '\0');
    char* in = const_cast<char*>(utf8.data());
    char* to = &out[0];
    size_t inLeft = utf8.size(), outLeft = out.size();
    const size_t r = iconv(cd, &in, &inLeft, &to, &outLeft);
    iconv_close(cd);
    EXPECT_NE(r, size_t(-1));
    out.resize(out.size() - outLeft);
    return out;
}

// The bytes of Base64 text in the library's form: 64-character lines, each ended by a line feed.
inline Bytes FromBase64Lines(const std::string& text, size_t* lines = nullptr) {
    std::string joined;
    size_t count = 0, at = 0;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        EXPECT_NE(end, std::string::npos) << "every line ends with a line feed";
        if (end == std::string::npos) return {};
        const size_t length = end - at;
        const bool last = end + 1 == text.size();
        EXPECT_TRUE(last ? length <= 64 : length == 64) << "line " << count << " has " << length << " characters";
        joined += text.substr(at, length);
        at = end + 1;
        ++count;
    }
    if (lines) *lines = count;
    Bytes out(joined.size() / 4 * 3 + 3);
    const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(joined.data()),
                                  static_cast<int>(joined.size()));
    EXPECT_GE(n, 0);
    if (n < 0) return {};
    size_t pad = 0;
    while (pad < joined.size() && joined[joined.size() - 1 - pad] == '=') ++pad;
    out.resize(static_cast<size_t>(n) - pad);
    return out;
}

inline std::string Write(const std::string& name, const void* bytes, size_t length) {
    const std::string path = g_stack->root().at("/tmp/" + name);
    ulvex::test::writeFile(path, std::string(static_cast<const char*>(bytes), length));
    return path;
}
inline std::string Write(const std::string& name, const std::string& text) { return Write(name, text.data(), text.size()); }
inline std::string Write(const std::string& name, const Bytes& bytes) { return Write(name, bytes.data(), bytes.size()); }

inline X509* Certificate(const Bytes& der) {
    const unsigned char* in = der.data();
    return d2i_X509(nullptr, &in, static_cast<long>(der.size()));
}

inline std::string PublicKeyPem(X509* cert) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(bio, X509_get0_pubkey(cert));
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    std::string pem(data, static_cast<size_t>(n));
    BIO_free(bio);
    return pem;
}

inline bool Sm2Verifies(X509* cert, const Bytes& signature, const std::string& data) {
    return ulvex::test::sm2Verifies(X509_get0_pubkey(cert), signature, data.data(), data.size());
}

// The SignedData's parts as a verifier reads them.
struct SignedData {
    bool parsed = false, detached = true;
    std::string content;
    Bytes signature, certificate;
};

inline SignedData ParsePkcs7(const Bytes& der) {
    SignedData out;
    const unsigned char* in = der.data();
    PKCS7* p7 = d2i_PKCS7(nullptr, &in, static_cast<long>(der.size()));
    if (!p7 || !PKCS7_type_is_signed(p7)) {
        PKCS7_free(p7);
        return out;
    }
    out.parsed = true;
    PKCS7* inner = p7->d.sign->contents;
    if (inner && PKCS7_type_is_data(inner) && inner->d.data) {
        out.detached = false;
        out.content.assign(reinterpret_cast<const char*>(inner->d.data->data), inner->d.data->length);
    }
    STACK_OF(PKCS7_SIGNER_INFO)* signers = PKCS7_get_signer_info(p7);
    if (sk_PKCS7_SIGNER_INFO_num(signers) == 1) {
        const ASN1_OCTET_STRING* s = sk_PKCS7_SIGNER_INFO_value(signers, 0)->enc_digest;
        out.signature.assign(s->data, s->data + s->length);
    }
    if (sk_X509_num(p7->d.sign->cert) == 1) {
        unsigned char* c = nullptr;
        const int n = i2d_X509(sk_X509_value(p7->d.sign->cert, 0), &c);
        out.certificate.assign(c, c + n);
        OPENSSL_free(c);
    }
    PKCS7_free(p7);
    return out;
}

// Base64 text in one piece (no line feeds) to bytes.
inline Bytes FromBase64(const std::string& text) {
    Bytes out(text.size() / 4 * 3 + 3);
    const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    if (n < 0) return {};
    size_t pad = 0;
    while (pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
    out.resize(static_cast<size_t>(n) - pad);
    return out;
}

// A client's result file: the returned code as a decimal line, then the whole buffer the export
// was given with its guard bytes; text is the buffer up to its first NUL. false when there is none.
inline bool ReadResult(const std::string& path, long& code, std::string& buffer, std::string& text) {
    const std::string result = ulvex::test::readFile(path);
    const size_t eol = result.find('\n');
    if (eol == std::string::npos) return false;
    code = std::stol(result.substr(0, eol));
    buffer = result.substr(eol + 1);
    text = buffer.substr(0, buffer.find('\0'));
    return true;
}

struct Enrolled {
    long code = 1;
    std::string text;    // up to the NUL
    std::string buffer;  // the 6144 bytes and the guard
};

// One GMCreatePKCS10 in a fresh client process (enrol-client), the dialogs answered by answers.
inline Enrolled Enrol(int certType, int keyType, int hashType, const std::string& answers = kPin) {
    g_stack->answerScript(answers);
    const std::string resultFile = g_stack->root().at("/tmp/result");
    std::remove(resultFile.c_str());
    Enrolled e;
    EXPECT_EQ(RunProgram({ENROL_CLIENT, std::to_string(certType), std::to_string(keyType), std::to_string(hashType),
                          resultFile}),
              0)
        << "the client loads the library, enrols and exits cleanly";
    ReadResult(resultFile, e.code, e.buffer, e.text);
    return e;
}

// What a client process got back from one sign export.
struct Signed {
    int exitStatus = -1;
    long code = 1;
    std::string text;         // up to the NUL
    std::string buffer;       // the whole buffer with its guard bytes
};

class SignEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite() { g_stack = new ulvex::test::Stack(); }
    static void TearDownTestSuite() {
        delete g_stack;
        g_stack = nullptr;
    }
    void TearDown() override { EXPECT_TRUE(g_stack->unplugAll()); }

    PluggedKey Plug(const std::string& serial = "") {
        keysim::bus::KeySpec spec;
        spec.serial = serial;
        const PluggedKey key = g_stack->plug(spec);
        EXPECT_NE(key.slot, 0u);
        return key;
    }
    ProvisionedKey Provision(const PluggedKey& key, KeyAlgorithm algorithm) {
        return ulvex::test::provision(*g_stack, key, algorithm);
    }
    // One sign export in a fresh client process, the PIN dialog answered by answers.
    Signed Sign(const std::string& kind, const std::string& selector, long hash, long flag,
                const std::string& answers = kPin, unsigned outLen = 8192) {
        g_stack->answerScript(answers);
        const std::string textFile = Write("text.txt", kText), resultFile = g_stack->root().at("/tmp/result");
        std::remove(resultFile.c_str());
        Signed s;
        s.exitStatus = RunProgram({SIGN_CLIENT, kind, selector, std::to_string(hash), std::to_string(flag), textFile,
                            resultFile, std::to_string(outLen)});
        EXPECT_EQ(s.exitStatus, 0) << "the client loads the library, signs and exits cleanly";
        ReadResult(resultFile, s.code, s.buffer, s.text);
        return s;
    }

    // The key-display list of the key's last bank signature, as the sign command carried it, and
    // whether the glyph transfer ended with every character received.
    static std::string DisplayedList(const PluggedKey& key, bool* glyphsDone) {
        std::string list;
        *glyphsDone = false;
        for (const auto& e : g_stack->bus().log(key.info.id)) {
            const Bytes& c = e.command;
            if (c.size() > 7 && c[0] == 0xE0 && c[1] == 0x22 && c[2] == 0x41 && c[3] == 0xE6 && e.sw == 0x9001) {
                const std::string data(c.begin() + 7, c.end());
                const size_t from = data.find(kListOpen), to = data.find("</list>");
                if (from != std::string::npos && to != std::string::npos) list = data.substr(from, to + 7 - from);
            }
            if (c.size() > 4 && c[0] == 0xFC && c[1] == 0xE1 && c[2] == 0x01 && e.sw == 0x9001) *glyphsDone = true;
        }
        return list;
    }
};

}  // namespace signe2e
