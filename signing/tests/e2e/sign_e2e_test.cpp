// The bank signature end to end on the test stack: a simulated key provisioned with an RSA-2048 or
// SM2 container and a certificate from the stack's test CA, the installed libUlvexVARNOHVR loaded by
// path in a fresh client process (sign-client), the PIN typed into the PIN pad's real dialog by the
// answer script and the key's button decided by the simulator's policy. What comes back is checked
// with OpenSSL: `openssl cms -verify` and `openssl dgst -verify` for RSA, OpenSSL's SM2
// verification with the identity "1234567812345678" for SM2.
#include <gtest/gtest.h>
#include <iconv.h>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "E2eSupport.h"
#include "GMUsbKeyCommonEx.h"
#include "OsslKeys.h"
#include "Provision.h"
#include "Stack.h"
#include "token/P11Token.h"


namespace {

using namespace signe2e;
using ulvex::test::KeyAlgorithm;
using ulvex::test::PluggedKey;
using ulvex::test::ProvisionedKey;

const std::string kListOpen = "<list name=\"_tavo_key_display\">";
const std::string kList = kListOpen + "<row>付款 100.00 元</row><row>收款人 张三</row></list>";
const std::string kText = "付款 100.00 元 收款人 张三 账号 6222 0000 1111 2222" + kList;
const std::string kPin = "dialog VerifyPin\ntype _pinValue 12345678\nclick _done\n";
const std::string kWrongPin = "dialog VerifyPin\ntype _pinValue 87654321\nclick _done\n";
const std::string kCancel = "dialog VerifyPin\nclick _cancel\n";
const std::string kBlockedMessage = "dialog Message\nclick _done02\n";

ulvex::test::Stack* g_stack = nullptr;

std::string Gb18030(const std::string& utf8) {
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
Bytes FromBase64Lines(const std::string& text, size_t* lines = nullptr) {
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

std::string Write(const std::string& name, const void* bytes, size_t length) {
    const std::string path = g_stack->root().at("/tmp/" + name);
    ulvex::test::writeFile(path, std::string(static_cast<const char*>(bytes), length));
    return path;
}
std::string Write(const std::string& name, const std::string& text) { return Write(name, text.data(), text.size()); }
std::string Write(const std::string& name, const Bytes& bytes) { return Write(name, bytes.data(), bytes.size()); }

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
        const std::string result = ulvex::test::readFile(resultFile);
        const size_t eol = result.find('\n');
        if (eol == std::string::npos) return s;
        s.code = std::stol(result.substr(0, eol));
        s.buffer = result.substr(eol + 1);
        s.text = s.buffer.substr(0, s.buffer.find('\0'));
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

// RSA-2048: form 1 verifies with `openssl cms` against the test CA and carries the GB18030 text byte
// for byte, form 2 verifies with the text given separately, form 3 is the bare PKCS #1 signature in
// six 64-character lines; the key's display showed the Chinese list.
TEST_F(SignEndToEnd, RsaSignatureInEveryFormVerifiesWithOpenssl) {
    const PluggedKey key = Plug();
    const ProvisionedKey p = Provision(key, KeyAlgorithm::Rsa2048);
    const std::string subject = "CN=" + p.commonName;
    const std::string caFile = Write("ca.pem", p.caCertificatePem), converted = Gb18030(kText);
    const std::string textFile = Write("converted.txt", converted);

    const Signed attached = Sign("dn", subject, 2, 1);
    ASSERT_EQ(attached.code, 0);
    const std::string der = Write("attached.der", FromBase64Lines(attached.text));
    const std::string contentFile = g_stack->root().at("/tmp/content.bin");
    EXPECT_EQ(Openssl({"cms", "-verify", "-inform", "DER", "-in", der, "-CAfile", caFile, "-binary", "-out", contentFile}), 0);
    EXPECT_EQ(ulvex::test::readFile(contentFile), converted) << "the content is the converted text";
    bool glyphsDone = false;
    EXPECT_EQ(DisplayedList(key, &glyphsDone), Gb18030(kList)) << "the key showed the list in its encoding";
    EXPECT_TRUE(glyphsDone) << "the key received a glyph for every Chinese character";

    const Signed detached = Sign("dn", subject, 2, 2);
    ASSERT_EQ(detached.code, 0);
    const Bytes detachedDer = FromBase64Lines(detached.text);
    EXPECT_TRUE(ParsePkcs7(detachedDer).detached);
    const std::string detachedFile = Write("detached.der", detachedDer);
    EXPECT_EQ(Openssl({"cms", "-verify", "-inform", "DER", "-in", detachedFile, "-CAfile", caFile, "-binary",
                       "-content", textFile, "-out", "/dev/null"}),
              0);
    const std::string otherText = Write("other.txt", Gb18030("付款 900.00 元" + kList));
    EXPECT_NE(Openssl({"cms", "-verify", "-inform", "DER", "-in", detachedFile, "-CAfile", caFile, "-binary",
                       "-content", otherText, "-out", "/dev/null"}),
              0)
        << "another text does not verify";

    // The bare signature, chosen by the MD5 of the certificate's public key (in lower case).
    X509* cert = Certificate(p.certificate);
    ASSERT_NE(cert, nullptr);
    unsigned char* rsaKey = nullptr;
    const int rsaKeyLength = i2d_PublicKey(X509_get0_pubkey(cert), &rsaKey);
    unsigned char md5[16];
    unsigned md5Length = 0;
    EVP_Digest(rsaKey, static_cast<size_t>(rsaKeyLength), md5, &md5Length, EVP_md5(), nullptr);
    OPENSSL_free(rsaKey);
    char md5Hex[33];
    for (int i = 0; i < 16; ++i) std::snprintf(md5Hex + 2 * i, 3, "%02x", md5[i]);
    const Signed bare = Sign("md5", md5Hex, 2, 3);
    ASSERT_EQ(bare.code, 0);
    EXPECT_EQ(bare.text.size(), 344u + 6u);
    size_t lines = 0;
    const Bytes signature = FromBase64Lines(bare.text, &lines);
    EXPECT_EQ(lines, 6u);
    EXPECT_EQ(signature.size(), 256u);
    const std::string pubFile = Write("public.pem", PublicKeyPem(cert));
    EXPECT_EQ(Openssl({"dgst", "-sha256", "-verify", pubFile, "-signature", Write("bare.sig", signature), textFile}), 0);
    X509_free(cert);
}

// SM2: the SignedData carries the converted text and the key's certificate, and its signature (like
// the detached and the bare one) is the SM2 signature of the text with the identity
// "1234567812345678" (`openssl cms` does not verify SM2 SignedData).
TEST_F(SignEndToEnd, Sm2SignatureInEveryFormVerifiesWithOpensslsSm2) {
    const PluggedKey key = Plug();
    const ProvisionedKey p = Provision(key, KeyAlgorithm::Sm2);
    const std::string subject = "CN=" + p.commonName;
    const std::string converted = Gb18030(kText);
    X509* cert = Certificate(p.certificate);
    ASSERT_NE(cert, nullptr);

    const Signed attached = Sign("dn", subject, 5, 1);
    ASSERT_EQ(attached.code, 0);
    const SignedData a = ParsePkcs7(FromBase64Lines(attached.text));
    ASSERT_TRUE(a.parsed);
    EXPECT_FALSE(a.detached);
    EXPECT_EQ(a.content, converted);
    EXPECT_EQ(a.certificate, p.certificate);
    EXPECT_TRUE(Sm2Verifies(cert, a.signature, converted));
    EXPECT_FALSE(Sm2Verifies(cert, a.signature, Gb18030("付款 900.00 元" + kList)));
    bool glyphsDone = false;
    EXPECT_EQ(DisplayedList(key, &glyphsDone), Gb18030(kList));
    EXPECT_TRUE(glyphsDone);

    const Signed detached = Sign("dn", subject, 5, 2);
    ASSERT_EQ(detached.code, 0);
    const SignedData d = ParsePkcs7(FromBase64Lines(detached.text));
    ASSERT_TRUE(d.parsed);
    EXPECT_TRUE(d.detached);
    EXPECT_TRUE(Sm2Verifies(cert, d.signature, converted));

    const Signed bare = Sign("dn", subject, 5, 3);
    ASSERT_EQ(bare.code, 0);
    const Bytes signature = FromBase64Lines(bare.text);
    EXPECT_EQ(signature.size(), 64u) << "r || s";
    EXPECT_TRUE(Sm2Verifies(cert, signature, converted));
    X509_free(cert);
}

// A key set to UTF-8 signs the text as it came: the content and the display list are the UTF-8 bytes.
TEST_F(SignEndToEnd, KeyInUtf8SignsTheTextAsItCame) {
    const PluggedKey key = Plug();
    const ProvisionedKey p = Provision(key, KeyAlgorithm::Rsa2048);
    uint32_t utf8 = 1;
    ASSERT_EQ(P11_TOKEN_ManTokenParam(key.slot, 22, &utf8), 0u);
    const Signed attached = Sign("dn", "CN=" + p.commonName, 2, 1);
    ASSERT_EQ(attached.code, 0);
    const std::string der = Write("utf8.der", FromBase64Lines(attached.text));
    const std::string contentFile = g_stack->root().at("/tmp/utf8.bin");
    EXPECT_EQ(Openssl({"cms", "-verify", "-inform", "DER", "-in", der, "-CAfile", Write("ca.pem", p.caCertificatePem),
                       "-binary", "-out", contentFile}),
              0);
    EXPECT_EQ(ulvex::test::readFile(contentFile), kText);
    bool glyphsDone = false;
    EXPECT_EQ(DisplayedList(key, &glyphsDone), kList);
    EXPECT_TRUE(glyphsDone);
}

// A fresh process finds its certificate with no login: the lookup runs before the PIN dialog, so
// cancelling the dialog gives -100 (a lookup that needed a login would have given -405 first).
TEST_F(SignEndToEnd, FreshProcessFindsTheCertificateBeforeThePinDialog) {
    const PluggedKey key = Plug();
    const ProvisionedKey p = Provision(key, KeyAlgorithm::Rsa2048);
    EXPECT_EQ(Sign("dn", "CN=" + p.commonName, 2, 1, kCancel).code, -100);
    EXPECT_EQ(Sign("dn", "CN=" + p.commonName.substr(0, 10) + "#$0099", 2, 1, kCancel).code, -405);
}

enum class Setup { OneKey, SecondKey, NoKey, BlockedPin };

struct FailureCase {
    const char* what;
    Setup setup;
    KeyAlgorithm algorithm;
    keysim::ButtonPolicy button;
    const std::string* answers;
    long hash, flag;
    unsigned outLen;
    bool unknownSubject;
    long expected;
};

// Every way a signature fails, each in a fresh client process on a freshly provisioned key; none
// writes into the caller's buffer.
TEST_F(SignEndToEnd, FailuresGiveTheirCodes) {
    using B = keysim::ButtonPolicy;
    const auto R = KeyAlgorithm::Rsa2048, S = KeyAlgorithm::Sm2;
    const FailureCase cases[] = {
        {"wrong PIN, 5 tries left", Setup::OneKey, R, B::AutoPress, &kWrongPin, 2, 1, 8192, false, -205},
        {"blocked PIN", Setup::BlockedPin, R, B::AutoPress, &kBlockedMessage, 2, 1, 8192, false, -221},
        {"PIN dialog cancelled", Setup::OneKey, R, B::AutoPress, &kCancel, 2, 1, 8192, false, -100},
        {"button refused", Setup::OneKey, R, B::AutoRefuse, &kPin, 2, 1, 8192, false, -100},
        {"button timed out", Setup::OneKey, R, B::AutoTimeout, &kPin, 2, 1, 8192, false, -105},
        {"two keys", Setup::SecondKey, R, B::AutoPress, &kPin, 2, 1, 8192, false, -104},
        {"no key", Setup::NoKey, R, B::AutoPress, &kPin, 2, 1, 8192, false, -102},
        {"unknown subject", Setup::OneKey, R, B::AutoPress, &kPin, 2, 1, 8192, true, -405},
        {"SM2 with SHA-256", Setup::OneKey, S, B::AutoPress, &kPin, 2, 1, 8192, false, -106},
        {"RSA with SM3", Setup::OneKey, R, B::AutoPress, &kPin, 5, 1, 8192, false, -106},
        {"unknown output form", Setup::OneKey, R, B::AutoPress, &kPin, 2, 4, 8192, false, -409},
        {"SignedData larger than the buffer", Setup::OneKey, R, B::AutoPress, &kPin, 2, 1, 1000, false, -300},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::string subject = "CN=nobody";
        if (c.setup != Setup::NoKey) {
            const PluggedKey key = Plug();
            const ProvisionedKey p = Provision(key, c.algorithm);
            g_stack->bus().setButtonPolicy(key.info.id, c.button);
            if (!c.unknownSubject) subject = "CN=" + p.commonName;
            if (c.setup == Setup::SecondKey) Plug();
            if (c.setup == Setup::BlockedPin) {
                uint8_t wrong[] = "87654321";
                for (int i = 0; i < 6; ++i) P11_TOKEN_Login(key.slot, 2, wrong, 8);
            }
        }
        const Signed s = Sign("dn", subject, c.hash, c.flag, *c.answers, c.outLen);
        EXPECT_EQ(s.code, c.expected);
        EXPECT_EQ(s.buffer, std::string(c.outLen + 16, 'z')) << "the caller's buffer stays untouched";
        EXPECT_TRUE(g_stack->unplugAll());
    }
}

// Two keys whose serials share nine characters: the media id chooses by all ten, a shorter text
// chooses none, and the empty media id lists both, whole serials only, within the caller's room.
TEST_F(SignEndToEnd, MediaIdTellsKeysApartByTheirWholeSerial) {
    const PluggedKey first = Plug("MEDIAKEY01");
    const PluggedKey second = Plug("MEDIAKEY02");
    CGMUsbKeyCommonEx core;
    uint32_t slot = 0;
    _S_DEV_CONFIG config{};
    char wanted[] = "MEDIAKEY02";
    ASSERT_EQ(core.CheckDevice(slot, config, wanted), 0);
    EXPECT_EQ(slot, second.slot);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(config.serial)), "MEDIAKEY02");
    char prefix[] = "MEDIAKEY0";
    EXPECT_EQ(core.CheckDevice(slot, config, prefix), -106);

    char all[60] = "";
    ASSERT_EQ(core.CheckDevice(slot, config, all, sizeof all), 0);
    EXPECT_STREQ(all, "MEDIAKEY01|MEDIAKEY02");
    EXPECT_EQ(slot, first.slot);
    char small[16] = "";
    std::memset(small + 1, 'z', sizeof small - 1);
    ASSERT_EQ(core.CheckDevice(slot, config, small, sizeof small), 0);
    EXPECT_STREQ(small, "MEDIAKEY01");
    EXPECT_EQ(core.GM_CheckDevice(slot, config), -104);
}

// Slot ids are reused: a key that takes the slot of one this process has read is looked up afresh,
// not from the objects the token library still holds for the slot.
TEST_F(SignEndToEnd, KeyInAReusedSlotIsReadAfresh) {
    keysim::bus::KeySpec kept;
    kept.serial = "REUSEDSLOT";
    kept.stateDir = g_stack->root().at("/keys/reused");
    PluggedKey key = g_stack->plug(kept);
    const ProvisionedKey second = Provision(key, KeyAlgorithm::Sm2);
    ASSERT_TRUE(g_stack->unplug(key));

    key = Plug();
    const ProvisionedKey first = Provision(key, KeyAlgorithm::Rsa2048);
    const uint32_t reused = key.slot;
    auto lookUp = [](const ProvisionedKey& p, CertFound& found) {
        CGMUsbKeyCommonEx core;
        uint32_t slot = 0;
        _S_DEV_CONFIG config{};
        if (long r = core.GM_CheckDevice(slot, config)) return r;
        char cn[1024], ou[256], o[256];
        CGMUsbKeyCommonEx::X_ParseQELBDN(("CN=" + p.commonName).c_str(), cn, ou, o);
        return core.X_P7_FindCert_DN(slot, config, CGMUsbKeyCommonEx::MediaIdOf(config).c_str(), cn, o, ou, found);
    };
    auto found = std::make_unique<CertFound>();
    ASSERT_EQ(lookUp(first, *found), 0);
    EXPECT_EQ(Bytes(found->cert, found->cert + found->certLen), first.certificate);
    ASSERT_TRUE(g_stack->unplug(key));

    key = g_stack->plug(kept);
    ASSERT_EQ(key.slot, reused);
    ASSERT_EQ(lookUp(second, *found), 0);
    EXPECT_EQ(Bytes(found->cert, found->cert + found->certLen), second.certificate);
    EXPECT_EQ(found->alg, 2);
    EXPECT_EQ(Bytes(found->pubKey, found->pubKey + found->pubKeyLen), second.publicKey);
}

}  // namespace
