// The bank signature end to end: the installed libJ6Token_VARNO (dlopen), the installed PIN pad
// library with its signature dialog (offscreen), the real monitor on the libusb stand-in and the
// simulated key on the bus daemon, whose button is pressed, refused or timed out through the bus.
// The card's signature is checked with OpenSSL over the whole text.
#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/sha.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include "BankSignHash.h"
#include "BankSignTypes.h"
#include "DevConfig.h"
#include "OsslKeys.h"
#include "Stack.h"
#include "Thrown.h"
#include "platform/Settings.h"

namespace {

using Bytes = std::vector<unsigned char>;

bool eventually(const std::function<bool()>& condition, int timeoutMs = 15000) {
    return ulvex::test::eventually(condition, timeoutMs);
}

const std::string kInstallDir = "/Library/Application Support/Halvinor/VARNO_DAvi_Halvinor";

// The test stack with the build installed into its root, once for the whole program.
ulvex::test::Stack* g_stack = nullptr;

// A function of the installed token library.
template <class F>
F* Token(const char* name) {
    return g_stack->fn<F>("libJ6Token_VARNO.so", name);
}

const Bytes kPin = {'1', '2', '3', '4', '5', '6', '7', '8'};

// OpenSSL's verification over the whole text: RSA PKCS #1 v1.5 with the named digest; SM2 (r || s)
// over SM3(Z || text) with the default identity.
bool Verifies(EVP_PKEY* key, const char* digest, const Bytes& text, const Bytes& sig) {
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EVP_PKEY_CTX* pctx = nullptr;
    Bytes signature = sig;
    bool ok;
    if (EVP_PKEY_is_a(key, "SM2")) {
        if (sig.size() != 64) return EVP_MD_CTX_free(md), false;
        ECDSA_SIG* rs = ECDSA_SIG_new();
        ECDSA_SIG_set0(rs, BN_bin2bn(sig.data(), 32, nullptr), BN_bin2bn(sig.data() + 32, 32, nullptr));
        unsigned char* der = nullptr;
        const int length = i2d_ECDSA_SIG(rs, &der);
        signature.assign(der, der + length);
        OPENSSL_free(der);
        ECDSA_SIG_free(rs);
        pctx = EVP_PKEY_CTX_new(key, nullptr);
        EVP_PKEY_CTX_set1_id(pctx, "1234567812345678", 16);
        EVP_MD_CTX_set_pkey_ctx(md, pctx);
        ok = EVP_DigestVerifyInit(md, nullptr, EVP_sm3(), nullptr, key) == 1;
    } else {
        ok = EVP_DigestVerifyInit_ex(md, nullptr, digest, nullptr, nullptr, key, nullptr) == 1;
    }
    ok = ok && EVP_DigestVerify(md, signature.data(), signature.size(), text.data(), text.size()) == 1;
    EVP_MD_CTX_free(md);
    EVP_PKEY_CTX_free(pctx);
    return ok;
}

// The font file under the key's font key (two-key triple DES, ECB, no padding), either way.
Bytes FontCipher(const Bytes& in, bool encrypt) {
    Bytes key = ulvex::settings::getBytes("TOKEN_FONT_KEY");
    Bytes out(in.size() + 16);
    int n = 0, m = 0;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(ctx, EVP_des_ede_ecb(), nullptr, key.data(), nullptr, encrypt ? 1 : 0);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size()));
    EVP_CipherFinal_ex(ctx, out.data() + n, &m);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<size_t>(n + m));
    return out;
}

Bytes ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const Bytes& data) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

Bytes Text(size_t before, const std::string& list, const std::string& after = " tail") {
    std::string t(before, 'a');
    for (size_t i = 0; i < before; ++i) t[i] = static_cast<char>('a' + i % 26);
    t += std::string(kDisplayListOpen) + list + kDisplayListClose + after;
    return Bytes(t.begin(), t.end());
}

class BankSignEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite() { g_stack = new ulvex::test::Stack(); }
    static void TearDownTestSuite() {
        delete g_stack;
        g_stack = nullptr;
    }

    void TearDown() override {
        for (EVP_PKEY* k : {rsa, sm2}) EVP_PKEY_free(k);
        if (key.info.id) {
            g_stack->unplug(key);
            eventually([&] { return Slots().empty(); });
        }
    }

    std::vector<uint32_t> Slots() {
        auto list = Token<long(uint32_t, uint32_t*, uint32_t*)>("UlvexT_GetSlotList");
        uint32_t ids[8], count = 8;
        if (ulvex::test::statusOf([&] { return list(0, ids, &count); }) != 0) return {};
        return std::vector<uint32_t>(ids, ids + count);
    }

    // Plugs a key, logs in and makes an RSA and an SM2 pair on it.
    void Plug(int fontVersion = -1) {
        keysim::bus::KeySpec spec;
        spec.fontVersion = fontVersion;
        key = g_stack->plug(spec, keysim::ButtonPolicy::AutoPress);
        ASSERT_NE(key.slot, 0u) << "the monitor serves no slot";
        ASSERT_TRUE(eventually([&] { return !Slots().empty(); })) << "the token library sees no slot";
        slot = key.slot;
        auto login = Token<long(uint32_t, uint32_t, uint8_t*, uint32_t)>("UlvexT_Login");
        Bytes pin = kPin;
        ASSERT_EQ(ulvex::test::statusOf([&] { return login(slot, 2, pin.data(), 8); }), 0u);

        auto generate = Token<long(uint32_t, uint32_t*, uint32_t, uint8_t*, uint32_t)>("UlvexT_GeneratePairKey");
        uint8_t retry = 1;
        ASSERT_EQ(ulvex::test::statusOf([&] { return generate(slot, &rsaKey, 1024, &retry, 0); }), 0u);
        auto exportKey = Token<long(uint32_t, uint32_t, uint32_t, uint8_t*, uint32_t*)>("UlvexT_ExportPairKey");
        Bytes blob(768);
        uint32_t length = 768;
        ASSERT_EQ(ulvex::test::statusOf([&] { return exportKey(slot, rsaKey, 0x20000, blob.data(), &length); }), 0u);
        rsa = ulvex::test::RsaFromExport(blob.data());
        ASSERT_NE(rsa, nullptr);

        auto generateEx =
            Token<long(uint32_t, uint32_t, _S_DEV_KEYPAIRINFO*, uint32_t*, uint32_t*)>("UlvexT_GeneratePairKeyEx");
        unsigned char point[128];
        _S_DEV_KEYPAIRINFO info{};
        info.keyType = 2;
        info.bits = 256;
        info.hashFlags = SIGN_HASH_SM3;
        info.publicKey = point;
        info.publicKeyLength = sizeof point;
        ASSERT_EQ(ulvex::test::statusOf([&] { return generateEx(slot, 1, &info, &sm2Key, nullptr); }), 0u);
        ASSERT_EQ(info.publicKeyLength, 64u);
        sm2Point.assign(point, point + 64);
        sm2 = ulvex::test::Sm2FromPoint(sm2Point);
        ASSERT_NE(sm2, nullptr);
        g_stack->bus().clearLog(key.info.id);
    }

    // UlvexT_RsaSign_varno: its result (or the code thrown); the signature in sig.
    uint32_t Sign(uint32_t hashFlag, Bytes& text, Bytes& sig) {
        auto sign = Token<uint32_t(int, _S_DEV_SIGN_PARAM*)>("UlvexT_RsaSign_varno");
        const bool isSm2 = hashFlag == SIGN_HASH_SM3;
        _S_DEV_SIGN_PARAM req;
        std::memset(&req, 0, sizeof req);
        req.ulSize = sizeof req;
        req.ulKeyID = isSm2 ? sm2Key : rsaKey;
        req.ulAlgType = isSm2 ? uint32_t{SIGN_ALG_SM2} : 1u;
        req.ulKeyPairType = 1;
        req.ulHashFlag = hashFlag;
        req.pData = text.data();
        req.ulDataLen = static_cast<uint32_t>(text.size());
        if (isSm2) req.pPubKey = sm2Point.data(), req.ulPubKeyLen = 64;
        sig.assign(256, 0);
        req.pSign = sig.data();
        req.ulSignLen = 256;
        const uint32_t r = ulvex::test::statusOf([&] { return sign(static_cast<int>(slot), &req); });
        sig.resize(r == 0 ? req.ulSignLen : 0);
        return r;
    }

    size_t Count(const Bytes& command) {
        size_t n = 0;
        for (const auto& e : g_stack->bus().log(key.info.id))
            n += e.command.size() >= command.size() && std::equal(command.begin(), command.end(), e.command.begin());
        return n;
    }
    // The status words the card answered to glyph transfers.
    std::vector<uint16_t> GlyphAnswers() {
        std::vector<uint16_t> out;
        for (const auto& e : g_stack->bus().log(key.info.id))
            if (e.command.size() > 4 && e.command[0] == 0xFC && e.command[1] == 0xE1 && e.command[2] == 0x01)
                out.push_back(e.sw);
        return out;
    }

    ulvex::test::PluggedKey key;
    uint32_t slot = 0, rsaKey = 0, sm2Key = 0;
    EVP_PKEY* rsa = nullptr;
    EVP_PKEY* sm2 = nullptr;
    Bytes sm2Point;
};

const Bytes kReset = {0xFD, 0x09, 0x1B, 0x00, 0x00};

// Every hash, with the opening tag just below, at and above a block multiple (for SM2 the host
// hashes Z first, so its blocks end 32 bytes earlier in the text), and with fewer than 32 bytes
// before the list. The card only ever gets the chaining state, never a final digest.
TEST_F(BankSignEndToEnd, EveryHashVerifiesOverTheWholeText) {
    Plug();
    struct Hash {
        uint32_t flag;
        const char* name;
    } hashes[] = {{SIGN_HASH_MD5, "MD5"},       {SIGN_HASH_SHA1, "SHA1"},     {SIGN_HASH_SHA256, "SHA256"},
                  {SIGN_HASH_SHA384, "SHA384"}, {SIGN_HASH_SHA512, "SHA512"}, {SIGN_HASH_SM3, "SM3"}};
    for (const Hash& h : hashes) {
        for (size_t before : {0, 5, 31, 32, 33, 63, 64, 65, 127, 128, 129, 200}) {
            SCOPED_TRACE(std::string(h.name) + " with " + std::to_string(before) + " bytes before the list");
            Bytes text = Text(before, "<row>pay 100.00</row>"), sig;
            ASSERT_EQ(Sign(h.flag, text, sig), 0u);
            EXPECT_TRUE(Verifies(h.flag == SIGN_HASH_SM3 ? sm2 : rsa, h.name, text, sig));
        }
    }
    EXPECT_EQ(Count(kReset), 0u);
}

// Chinese characters make the card ask for glyphs: records from the installed font for the codes
// in the font's ranges, and SM2-signed codes for the others when the key has a font of its own.
TEST_F(BankSignEndToEnd, GlyphsGoInTheFormTheKeyTakes) {
    struct Case {
        int fontVersion;
        std::string list;
        bool signedCodes;
    } cases[] = {
        {0x10, "<row>\xD6\xD0\xCE\xC4 \xD6\xD0</row><row>\xF8\xA1</row>", true},  // own font, pair 0
        {0x13, "<row>\xB0\xA1\xF8\xA2</row>", true},                              // own font, pair 3
        {0x00, "<row>\xD6\xD0\xCE\xC4</row>", false},                             // records only
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fontVersion);
        Plug(c.fontVersion);
        Bytes text = Text(70, c.list), sig;
        ASSERT_EQ(Sign(SIGN_HASH_SHA256, text, sig), 0u);
        EXPECT_TRUE(Verifies(rsa, "SHA256", text, sig));
        const std::vector<uint16_t> answers = GlyphAnswers();
        ASSERT_EQ(answers.size(), c.signedCodes ? 2u : 1u);
        EXPECT_EQ(answers.back(), 0x9001);  // nothing missing after the last transfer
        TearDown();
        key = {}, rsa = sm2 = nullptr;
    }
}

// A damaged font on the host (its digest setting matching, so the host takes it) sends records
// whose dot matrix differs from the key's copy: the card refuses the command and signs nothing.
// The key reads its font at the first record, so a first signature loads the sound one.
TEST_F(BankSignEndToEnd, ARecordWithAWrongDotMatrixIsRefused) {
    const std::string path = g_stack->root().path() + kInstallDir + "/libJ6Dev_VARNO.dylib";
    const Bytes good = ReadFile(path);
    ASSERT_FALSE(good.empty());
    // D6 D0 sits at index 3619 of the first range (image offset 0x800), the second glyph of its
    // record; its neighbour D6 CF is the first.
    const size_t own = 0x800 + 3619 * 32;
    struct Case {
        const char* what;
        size_t offset;
    } cases[] = {{"the character's own matrix", own + 7}, {"its neighbour's matrix", own - 32 + 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Plug();
        Bytes text = Text(20, "<row>\xD6\xD0</row>"), sig;
        ASSERT_EQ(Sign(SIGN_HASH_SHA256, text, sig), 0u);

        Bytes image = FontCipher(good, false);
        image[c.offset] ^= 0x5A;
        unsigned char digest[SHA_DIGEST_LENGTH];
        SHA1(image.data(), image.size(), digest);
        std::string hex;
        for (unsigned char b : digest) {
            char two[3];
            std::snprintf(two, sizeof two, "%02x", b);
            hex += two;
        }
        WriteFile(path, FontCipher(image, true));
        setenv("ULVEX_TOKEN_FONT_SHA1", hex.c_str(), 1);
        g_stack->bus().clearLog(key.info.id);
        EXPECT_NE(Sign(SIGN_HASH_SHA256, text, sig), 0u);
        EXPECT_EQ(GlyphAnswers(), std::vector<uint16_t>{0x6A80});
        EXPECT_EQ(Count({0xE0, 0x2A, 0xEE, 0x9A}), 0u);
        unsetenv("ULVEX_TOKEN_FONT_SHA1");
        WriteFile(path, good);
        TearDown();
        key = {}, rsa = sm2 = nullptr;
    }
}

// A key without a font of its own cannot take signed codes: the host gives up, the card signs nothing.
TEST_F(BankSignEndToEnd, SignedCodesNeedTheKeysOwnFont) {
    Plug(0x00);
    Bytes text = Text(10, "<row>\xF8\xA1</row>"), sig;
    EXPECT_NE(Sign(SIGN_HASH_SHA256, text, sig), 0u);
    EXPECT_TRUE(GlyphAnswers().empty());
    EXPECT_EQ(Count({0xE0, 0x2A, 0xEE, 0x9A}), 0u);
}

// The key's answers in the dialog: refused, its own time-out, and pulled out while it waits.
TEST_F(BankSignEndToEnd, RefusalTimeOutAndRemovalMap) {
    struct Case {
        keysim::ButtonPolicy policy;
        uint32_t expected;
        size_t resets;
    } cases[] = {
        {keysim::ButtonPolicy::AutoRefuse, 0xFFFFFF9Cu, 1},
        {keysim::ButtonPolicy::AutoTimeout, 0xE011000Fu, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.policy));
        Plug();
        g_stack->bus().setButtonPolicy(key.info.id, c.policy);
        Bytes text = Text(40, "<row>\xD6\xD0</row>"), sig;
        EXPECT_EQ(Sign(SIGN_HASH_SHA1, text, sig), c.expected);
        EXPECT_EQ(Count(kReset), c.resets);
        EXPECT_EQ(Count({0xE0, 0x2A, 0xEE, 0x9A}), 0u);  // no signature fetched
        TearDown();
        key = {}, rsa = sm2 = nullptr;
    }

    // Removal while the dialog polls: the key is lost, nothing is reset.
    Plug();
    g_stack->bus().setButtonPolicy(key.info.id, keysim::ButtonPolicy::Manual);
    std::atomic<bool> pulled{false};
    const ulvex::test::PluggedKey pulledKey = key;
    std::thread remover([&] {
        eventually([&] { return Count({0xFD, 0x00, 0x00, 0x00, 0x00}) >= 2; });
        g_stack->unplug(pulledKey);
        pulled = true;
    });
    Bytes text = Text(40, "<row>ok</row>"), sig;
    EXPECT_EQ(Sign(SIGN_HASH_SHA256, text, sig), 0x8010002Eu);
    remover.join();
    EXPECT_TRUE(pulled);
    key = {};
    eventually([&] { return Slots().empty(); });
}

}  // namespace
