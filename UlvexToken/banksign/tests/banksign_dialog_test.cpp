// The bank signature through the installed PIN pad library and its signature dialog (offscreen):
// the dialog polls the token library's callback, which serves the key's glyph request from the
// installed font file; the key's signature verifies with OpenSSL; a refusal on the key ends it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "BankSign.h"
#include "BankSignHash.h"
#include "LanguageFixture.h"
#include "LoadFontMap.h"
#include "UlvexSocketIns.h"
#include "banksign_scriptedkey.h"

namespace {

// Runs the whole signing call against a scripted key, with the font and libraries installed under
// a test root. The suite installs the components once; SetUp then loads the font and makes a new
// RSA key for each test. A test fills script with the key's answers and calls Sign, then checks
// the returned code, the signature and what script recorded.
class BanksignDialog : public testing::Test {
protected:
    static void SetUpTestSuite() {
        s_root = new j6test::LanguageRoot();
        for (const char* component : {"ulvex_ui", "J6PinPad", "J6PinPadLib", "UlvexToken"})
            ulvex::test::installBuild(s_root->path(), component);
    }
    static void TearDownTestSuite() {
        delete s_root;
        s_root = nullptr;
    }
    void SetUp() override {
        // The path constructor without arguments reads the installed file, so the suite's
        // installation must come first.
        font = std::make_unique<CLoadFontMap>();
        ASSERT_TRUE(font->IsUsable()) << "font file installed";
        // The script borrows the font's buffer, so font must stay alive while the script is in
        // use.
        script.image = font->Image();
        script.imageLength = font->Length();
        // A 1024-bit key gives signatures of 128 bytes, which fit the 256-byte buffer in Sign.
        script.key = EVP_RSA_gen(1024);
    }
    void TearDown() override { EVP_PKEY_free(script.key); }

    uint32_t Sign(Bytes& text, Bytes& sig) {
        FakeMonitor monitor(Key(script));
        _S_DEV_SIGN_PARAM req;
        std::memset(&req, 0, sizeof req);
        req.ulKeyPairType = 1, req.ulHashFlag = SIGN_HASH_SHA256;
        req.pData = text.data(), req.ulDataLen = static_cast<uint32_t>(text.size());
        sig.assign(256, 0);
        req.pSign = sig.data(), req.ulSignLen = 256;
        CBankSignHash hash;
        // Prepare must see the request before HandOver turns it into the hash structure that the
        // signing call takes.
        EXPECT_EQ(hash.Prepare(req), 0u);
        _S_DEV_SIGN_HASH h = hash.HandOver(req);
        _S_DEV_CONFIG config;
        std::memset(&config, 0, sizeof config);
        CUlvexSocketIns conn(monitor.Client());
        try {
            conn.Ulvex_RsaSign_varno(&config, &h);
        } catch (const QBX::CQbxException& e) {
            // On a refusal sig keeps its full 256 bytes, so only the returned code is meaningful.
            return e.GetCode();
        }
        // Cut to the length reported by the call, because the verification takes sig.size() as the
        // signature length.
        sig.resize(h.ulSignLen);
        return 0;
    }

    static j6test::LanguageRoot* s_root;
    std::unique_ptr<CLoadFontMap> font;
    Script script;
};
j6test::LanguageRoot* BanksignDialog::s_root = nullptr;

TEST_F(BanksignDialog, PressedAfterAGlyphRequest) {
    // The capacity 00 9A is 154, which allows (154 - 10) / 72 = 2 records per command. The one
    // character D6 D0 lies in the font's first range, so a single glyph command is expected.
    script.glyphRequest = {0x00, 0x9A, 0xD6, 0xD0};
    script.polls = {0x9001, 0x9001, 0x9000};
    const std::string t = std::string(150, 'x') + kDisplayListOpen + "<row>\xD6\xD0</row>" + kDisplayListClose;
    Bytes text(t.begin(), t.end()), sig;
    ASSERT_EQ(Sign(text, sig), 0u);
    EXPECT_EQ(script.glyphCommands, 1);
    EXPECT_TRUE(script.glyphOk);
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EXPECT_EQ(EVP_DigestVerifyInit(md, nullptr, EVP_sha256(), nullptr, script.key), 1);
    // Verified over the complete text, display markup included, with the same hash that Sign
    // requests.
    EXPECT_EQ(EVP_DigestVerify(md, sig.data(), sig.size(), text.data(), text.size()), 1);
    EVP_MD_CTX_free(md);
}

TEST_F(BanksignDialog, RefusedOnTheKey) {
    script.polls = {0x9001, 0x900C};
    const std::string t = std::string("abc") + kDisplayListOpen + "r" + kDisplayListClose;
    Bytes text(t.begin(), t.end()), sig;
    // The code is -100 when read as a signed 32-bit number.
    EXPECT_EQ(Sign(text, sig), 0xFFFFFF9Cu);
    EXPECT_EQ(script.resets, 1);
}

}  // namespace
