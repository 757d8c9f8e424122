// The bank signature end to end on the test stack: a simulated key provisioned with an RSA-2048 or
// SM2 container and a certificate from the stack's test CA, the installed libUlvexVARNOHVR loaded by
// path in a fresh client process (sign-client), the PIN typed into the PIN pad's real dialog by the
// answer script and the key's button decided by the simulator's policy. What comes back is checked
// with OpenSSL: `openssl cms -verify` and `openssl dgst -verify` for RSA, OpenSSL's SM2
// verification with the identity "1234567812345678" for SM2.
#include "SignE2e.h"

namespace {

using namespace signe2e;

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
