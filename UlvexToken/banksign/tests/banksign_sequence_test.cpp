// The bank-signature sequence over a connection to a scripted key: the sign command carries the
// host's split, the signature dialog (a stand-in PIN pad library) polls the real callback, glyph
// requests are served from the installed font, and the key's signature verifies with OpenSSL
// over the whole text. Refusal, time-out and removal map to their status codes.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "BankSign.h"
#include "BankSignHash.h"
#include "HVRException.h"
#include "LoadFontMap.h"
#include "TestRoot.h"
#include "UlvexSocketIns.h"
#include "banksign_scriptedkey.h"
#include "platform/Paths.h"

namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The script carries over between Run calls within a test: poll answers are used up and counters
// grow, so a test that runs the sequence more than once must set again what it relies on.
class BanksignSequence : public testing::Test {
protected:
    void SetUp() override {
        const std::string font = ReadFile(BANKSIGN_BUILT_FONT);
        ulvex::test::writeFile(ulvex::paths::installDir() + "/libJ6Dev_VARNO.dylib", font);
        ulvex::test::writeFile(ulvex::paths::installDir() + "/libJ6Pinpad_VARNO.so", ReadFile(BANKSIGN_FAKE_PINPAD));
        fontMap = std::make_unique<CLoadFontMap>();
        // Image and Length are taken only from a usable font. script keeps a plain pointer to the
        // image, so fontMap must live as long as the scripted key uses it.
        ASSERT_TRUE(fontMap->IsUsable());
        script.image = fontMap->Image();
        script.imageLength = fontMap->Length();
        std::memset(&config, 0, sizeof config);
    }
    void TearDown() override { EVP_PKEY_free(script.key); }

    Bytes Text(size_t before) {
        Bytes t(before, 'x');
        const std::string list = std::string(kDisplayListOpen) + "<row>\xD6\xD0</row>" + kDisplayListClose + "tail";
        t.insert(t.end(), list.begin(), list.end());
        return t;
    }
    // Runs the sequence on a connection to the scripted key; the signature or the thrown code.
    uint32_t Run(Bytes& text, uint32_t flag, Bytes& signature, Bytes* pub = nullptr) {
        FakeMonitor monitor(Key(script));
        _S_DEV_SIGN_PARAM req;
        std::memset(&req, 0, sizeof req);
        req.ulAlgType = pub ? uint32_t(SIGN_ALG_SM2) : 1u;
        req.ulKeyPairType = 1;
        req.ulHashFlag = flag;
        req.pData = text.data();
        req.ulDataLen = static_cast<uint32_t>(text.size());
        if (pub) req.pPubKey = pub->data(), req.ulPubKeyLen = 64;
        // 512 bytes are ample for the 128-byte signatures of the 1024-bit RSA keys and for SM2; on
        // success the buffer shrinks to the length reported in h.
        signature.assign(512, 0);
        req.pSign = signature.data();
        req.ulSignLen = static_cast<uint32_t>(signature.size());
        CBankSignHash hash;
        EXPECT_EQ(hash.Prepare(req), 0u);
        _S_DEV_SIGN_HASH h = hash.HandOver(req);
        CUlvexSocketIns conn(monitor.Client());
        try {
            EXPECT_EQ(conn.Ulvex_RsaSign_varno(&config, &h), 0);
        } catch (const QBX::CQbxException& e) {
            // The commands are copied out before returning, as monitor ends with this scope;
            // signature keeps its 512 bytes in this case.
            commands = monitor.Commands();
            return e.GetCode();
        }
        signature.resize(h.ulSignLen);
        commands = monitor.Commands();
        return 0;
    }

    Script script;
    std::unique_ptr<CLoadFontMap> fontMap;
    _S_DEV_CONFIG config;
    std::vector<Bytes> commands;
    ulvex::test::TestRoot root;
};

// Hashes the whole text afresh in OpenSSL, so it succeeds only if the key's resumed digest equals
// the unsplit one. The default PKCS #1 v1.5 padding matches what Sign sets.
bool VerifyRsa(EVP_PKEY* key, uint32_t flag, const Bytes& text, const Bytes& sig) {
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    const bool ok = EVP_DigestVerifyInit(md, nullptr, Md(flag), nullptr, key) == 1 &&
                    EVP_DigestVerify(md, sig.data(), sig.size(), text.data(), text.size()) == 1;
    EVP_MD_CTX_free(md);
    return ok;
}

TEST_F(BanksignSequence, RsaSignatureVerifiesOverTheWholeTextForEveryHash) {
    script.key = EVP_RSA_gen(1024);
    for (uint32_t flag : {SIGN_HASH_MD5, SIGN_HASH_SHA1, SIGN_HASH_SHA256, SIGN_HASH_SHA384, SIGN_HASH_SHA512,
                          SIGN_HASH_SM3}) {
        const size_t b = (flag == SIGN_HASH_SHA384 || flag == SIGN_HASH_SHA512) ? 128 : 64;
        for (size_t d : {b - 1, b, b + 1}) {
            SCOPED_TRACE(testing::Message() << std::hex << flag << std::dec << " tag at " << d);
            // Key removes each poll answer but the last, so after one run only 0x9000 remains and
            // the list must be filled again to get a waiting poll first.
            script.polls = {0x9001, 0x9000};
            Bytes text = Text(d), sig;
            ASSERT_EQ(Run(text, flag, sig), 0u);
            if (flag == SIGN_HASH_SM3) {
                // RSA over an SM3 digest: no DigestInfo that OpenSSL knows, so check the digest itself.
                EXPECT_EQ(script.digest, EvpDigest(EVP_sm3(), text));
            } else {
                EXPECT_TRUE(VerifyRsa(script.key, flag, text, sig));
            }
            EXPECT_EQ(script.resets, 0);
        }
    }
}

TEST_F(BanksignSequence, Sm2SignatureVerifiesOverZAndTheWholeText) {
    const Sm2Pair pair;
    // Z adds 32 bytes, so tags at 31, 32 and 33 put 63, 64 and 65 bytes before the list, around
    // the first block edge.
    for (size_t d : {31, 32, 33, 150}) {
        SCOPED_TRACE(testing::Message() << "tag at " << d);
        // The key signs with its own SM2 key; its public key is what the host hashes into Z.
        EVP_PKEY_free(script.key);
        script.key = EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2");
        size_t n = 0;
        unsigned char point[65];
        EVP_PKEY_get_octet_string_param(script.key, "pub", point, sizeof point, &n);
        Bytes pub(point + 1, point + 65);
        // Makes Sign skip the RSA settings and sign the digest as it is; that digest already
        // includes Z from the resumed hash.
        script.sm2 = true;
        script.polls = {0x9001, 0x9000};
        Bytes text = Text(d), sig;
        ASSERT_EQ(Run(text, SIGN_HASH_SM3, sig, &pub), 0u);
        EVP_MD_CTX* md = EVP_MD_CTX_new();
        EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new(script.key, nullptr);
        // The verifier computes Z itself from this ID and the public key, so only the text is
        // passed below. The ID must be the one the host hashed, and it must be set before the
        // init.
        EVP_PKEY_CTX_set1_id(pctx, "1234567812345678", 16);
        EVP_MD_CTX_set_pkey_ctx(md, pctx);
        EXPECT_EQ(EVP_DigestVerifyInit(md, nullptr, EVP_sm3(), nullptr, script.key), 1);
        EXPECT_EQ(EVP_DigestVerify(md, sig.data(), sig.size(), text.data(), text.size()), 1);
        EVP_MD_CTX_free(md);
        EVP_PKEY_CTX_free(pctx);
    }
    (void)pair;
}

TEST_F(BanksignSequence, GlyphRequestOfTheSignAnswerIsServedOnceFromTheFont) {
    script.key = EVP_RSA_gen(1024);
    script.glyphRequest = {0x00, 0x9A, 0xD6, 0xD0};
    script.polls = {0x9001, 0x9001, 0x9000};
    Bytes text = Text(10), sig;
    ASSERT_EQ(Run(text, SIGN_HASH_SHA256, sig), 0u);
    EXPECT_EQ(script.glyphCommands, 1);
    // glyphOk starts as true, so it means something only together with the count above, which
    // shows that the check ran.
    EXPECT_TRUE(script.glyphOk);
    EXPECT_TRUE(VerifyRsa(script.key, SIGN_HASH_SHA256, text, sig));
}

TEST_F(BanksignSequence, CharactersOutsideTheFontGoSignedWhenTheKeyHasItsOwnFont) {
    script.key = EVP_RSA_gen(1024);
    // After 00 9A come two-byte codes: D6 D0 is in the font and goes out as a glyph record, F8 A1
    // is not and goes in a signed command.
    script.glyphRequest = {0x00, 0x9A, 0xD6, 0xD0, 0xF8, 0xA1};
    script.polls = {0x9001, 0x9000};
    Bytes text = Text(10), sig;
    ASSERT_EQ(Run(text, SIGN_HASH_SHA256, sig), 0u);
    EXPECT_EQ(script.glyphCommands, 1);
    EXPECT_EQ(script.signedCommands, 1);
    EXPECT_TRUE(script.glyphOk);
    EXPECT_TRUE(script.signedOk);

    // Without the key's own font the request cannot be met: the dialog ends and the key is reset.
    script.outFont = false;
    // Cleared so that the checks below see only the second run; resets is not cleared, so its 1
    // also shows that the first run made none.
    script.glyphCommands = script.signedCommands = 0;
    EXPECT_EQ(Run(text, SIGN_HASH_SHA256, sig), 0xE011FFFFu);
    EXPECT_EQ(script.signedCommands, 0);
    EXPECT_EQ(script.resets, 1);
}

TEST_F(BanksignSequence, RefusalTimeOutAndRemovalOnTheKey) {
    script.key = EVP_RSA_gen(1024);
    const std::string dialogs = root.at("/tmp/fakepinpad_dialog");
    // The callback turns 0x900C into 0xE011F001 and 0x900F into 0xE011F002 (see
    // QuestionsAndAnswers), and the sequence maps those to the codes in this table. A removed key
    // ends at the first poll and can take no reset.
    const struct {
        const char* what;
        unsigned int poll;
        bool unplug;
        uint32_t code;
        int resets;
    } cases[] = {{"refused", 0x900C, false, 0xFFFFFF9C, 1},
                 {"key's time-out", 0x900F, false, 0xE011000F, 1},
                 {"other status", 0x6F00, false, 0xE011FFFF, 1},
                 {"removed", 0, true, 0x8010002E, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        script.resets = 0;
        script.polls = {0x9001, c.poll};
        script.unplugAtPoll = c.unplug;
        Bytes text = Text(10), sig;
        EXPECT_EQ(Run(text, SIGN_HASH_SHA256, sig), c.code);
        EXPECT_EQ(script.resets, c.resets);
        for (const Bytes& cmd : commands) EXPECT_FALSE(StartsWith(cmd, {0xE0, 0x2A})) << "no signature fetched";
    }
    // Only the key's time-out shows the time-out message.
    EXPECT_EQ(ulvex::test::readFile(dialogs), "14\n");
}

TEST_F(BanksignSequence, CommandFailuresAndSignatureRoom) {
    script.key = EVP_RSA_gen(1024);
    Bytes text = Text(10), sig;
    script.signSw = 0x6A80;
    EXPECT_EQ(Run(text, SIGN_HASH_SHA256, sig), 0xE0E06A80u);
    EXPECT_EQ(commands.size(), 5u) << "no dialog after a refused sign command";
    script.signSw = 0x9001;
    script.fetchSw = 0x6985;
    EXPECT_EQ(Run(text, SIGN_HASH_SHA256, sig), 0xE0E06985u);
    // polls is down to 0x9000 by now, so the direct call further down is confirmed at its first
    // poll.
    script.fetchSw = 0x9000;

    // A signature longer than the caller's buffer is refused; a null buffer asks for the length.
    FakeMonitor monitor(Key(script));
    CUlvexSocketIns conn(monitor.Client());
    _S_DEV_SIGN_PARAM req;
    std::memset(&req, 0, sizeof req);
    req.ulKeyPairType = 1, req.ulHashFlag = SIGN_HASH_SHA256, req.pData = text.data();
    req.ulDataLen = static_cast<uint32_t>(text.size());
    CBankSignHash hash;
    ASSERT_EQ(hash.Prepare(req), 0u);
    _S_DEV_SIGN_HASH h = hash.HandOver(req);
    EXPECT_EQ(conn.Ulvex_RsaSign_varno(&config, &h), 0);
    // The memset left pSign null, so the call reports room of 256 bytes without asking the key;
    // the real signature is 128 bytes.
    EXPECT_EQ(h.ulSignLen, 256u);
    EXPECT_TRUE(monitor.Commands().empty());
    unsigned char small[64];
    h.pSign = small;
    // 64 bytes are too few for 128: the call throws, yet still writes the needed length into
    // ulSignLen.
    h.ulSignLen = sizeof small;
    try {
        conn.Ulvex_RsaSign_varno(&config, &h);
        ADD_FAILURE() << "no exception";
    } catch (const Ulvex::CHVRException& e) {
        EXPECT_EQ(e.GetCode(), 0xE0110001u);
        EXPECT_EQ(h.ulSignLen, 128u);
    }
}

TEST_F(BanksignSequence, MissingFontEndsBeforeAnyWindow) {
    script.key = EVP_RSA_gen(1024);
    // SetUp has already loaded a good font into fontMap; replacing the file affects the load that
    // the sequence makes itself.
    ulvex::test::writeFile(ulvex::paths::installDir() + "/libJ6Dev_VARNO.dylib", "not a font");
    Bytes text = Text(10), sig;
    EXPECT_EQ(Run(text, SIGN_HASH_SHA256, sig), 0xE011FFFFu);
    for (const Bytes& cmd : commands) EXPECT_FALSE(StartsWith(cmd, {0xFD, 0x00})) << "no poll";
}

// The poll callback on its own: question bytes, status mapping, and no exception out of it.
TEST(BanksignPoll, QuestionsAndAnswers) {
    // 0x9000, 0x900A and 0x63C2 end the polling with 0, while 0x9001 gives 0xA0112002, keep
    // waiting. The six-byte error reply and a closed connection give the same answer, 0xA0120008.
    // Question 0x81 stays at keep waiting even on 0x9000, and question 2 does so without sending
    // anything.
    const struct {
        unsigned char question;
        Bytes reply;  // empty: the key is unplugged
        uint32_t answer;
        Bytes sent;   // empty: nothing sent
    } cases[] = {
        {1, FakeMonitor::Sw(0x9000), 0, {0xFD, 0x00, 0x00, 0x00, 0x00}},
        {1, FakeMonitor::Sw(0x900A), 0, {0xFD, 0x00, 0x00, 0x00, 0x00}},
        {1, FakeMonitor::Sw(0x63C2), 0, {0xFD, 0x00, 0x00, 0x00, 0x00}},
        {1, FakeMonitor::Sw(0x9001), 0xA0112002, {0xFD, 0x00, 0x00, 0x00, 0x00}},
        {1, FakeMonitor::Sw(0x900C), 0xE011F001, {0xFD, 0x00, 0x00, 0x00, 0x00}},
        {1, FakeMonitor::Sw(0x900F), 0xE011F002, {0xFD, 0x00, 0x00, 0x00, 0x00}},
        {1, FakeMonitor::Sw(0x6A80), 0xE011FFFF, {0xFD, 0x00, 0x00, 0x00, 0x00}},
        {1, {0x00, 0x00, 0x00, 0x05, 0xFF, 0xFF}, 0xA0120008, {0xFD, 0x00, 0x00, 0x00, 0x00}},
        {1, {}, 0xA0120008, {0xFD, 0x00, 0x00, 0x00, 0x00}},
        {7, FakeMonitor::Sw(0x9000), 0, {0xEB, 0x1E, 0x01, 0xE4, 0x04}},
        {0x81, FakeMonitor::Sw(0x9000), 0xA0112002, {0xFD, 0x00, 0x00, 0xDA, 0x00}},
        {2, FakeMonitor::Sw(0x9000), 0xA0112002, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.question) << " answer " << std::hex << c.answer);
        FakeMonitor monitor([&c](const Bytes&) { return c.reply; });
        unsigned char question[128] = {c.question};
        unsigned char answer[ULVEX_REPLY_CAPACITY];
        uint32_t answerLength = 0;
        EXPECT_EQ(X_ButtonCoordinate_J5_6_Series(monitor.Client(), question, 128, 0, 0, answer, answerLength, nullptr, 0),
                  c.answer);
        const auto sent = monitor.Commands();
        if (c.sent.empty()) {
            EXPECT_TRUE(sent.empty());
        } else {
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0], c.sent);
        }
    }
}

TEST(BanksignPoll, GlyphRequestIsServedOnceEvenWhenItFails) {
    FakeMonitor monitor([](const Bytes&) { return FakeMonitor::Sw(0x9001, {0x00, 0x9A}); });
    unsigned char question[128] = {1};
    // A pending request, 00 9A and the code B0 A1, makes the callback serve glyphs before it
    // polls; without an image it fails before sending anything.
    unsigned char answer[ULVEX_REPLY_CAPACITY] = {0x00, 0x9A, 0xB0, 0xA1};
    uint32_t answerLength = 4;
    // No font image: the request cannot be served, and it is not kept for the next poll.
    EXPECT_EQ(X_ButtonCoordinate_J5_6_Series(monitor.Client(), question, 128, 0, 0, answer, answerLength, nullptr, 0),
              0xE011FFFFu);
    EXPECT_EQ(answerLength, 0u);
    EXPECT_TRUE(monitor.Commands().empty());
    // The poll keeps the key's answer data as the next request.
    EXPECT_EQ(X_ButtonCoordinate_J5_6_Series(monitor.Client(), question, 128, 0, 0, answer, answerLength, nullptr, 0),
              0xA0112002u);
    // The two data bytes 00 9A are kept; the status word is not counted.
    EXPECT_EQ(answerLength, 2u);
}

TEST(BanksignEntry, RequestsRefusedBeforeConnecting) {
    ulvex::test::TestRoot root;  // no monitor: a connection attempt would throw 0x8010002E
    Bytes noList = {'a', 'b', 'c', 0};
    const std::string ok = std::string("abc") + kDisplayListOpen + "r" + kDisplayListClose;
    Bytes text(ok.begin(), ok.end());
    _S_DEV_SIGN_PARAM req;
    std::memset(&req, 0, sizeof req);
    req.ulKeyPairType = 1, req.ulHashFlag = SIGN_HASH_SHA256;
    req.pData = noList.data(), req.ulDataLen = static_cast<uint32_t>(noList.size());
    EXPECT_EQ(UlvexT_RsaSign_varno(1, &req), 0xE0110001u);
    req.pData = text.data(), req.ulDataLen = static_cast<uint32_t>(text.size());
    req.ulHashFlag = 0x30000;
    EXPECT_EQ(UlvexT_RsaSign_varno(1, &req), 0xE0110001u);
    EXPECT_EQ(UlvexT_RsaSign_varno(1, nullptr), 0xE0110001u);
    req.ulHashFlag = SIGN_HASH_SHA256;
    try {
        // The same request, now valid, gets as far as connecting and throws, which shows that the
        // refusals above came earlier; those are returned, not thrown.
        UlvexT_RsaSign_varno(1, &req);
        ADD_FAILURE() << "no exception";
    } catch (const QBX::CQbxException& e) {
        EXPECT_EQ(e.GetCode(), 0x8010002Eu);
    }
}

}  // namespace
