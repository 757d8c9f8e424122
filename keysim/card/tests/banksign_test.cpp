// The bank signature on the simulated key: the hash finished from the host's state, the glyph
// transfer checked against the key's font and the host's signature, and the button.
#include <gtest/gtest.h>
#include <iconv.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/md5.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>

#include <cstring>
#include <string>

#include "Card.h"
#include "CardTestUtil.h"
#include "GlyphFont.h"
#include "HashResume.h"
#include "Sm3Resume.h"
#include "TestRoot.h"
#include "platform/Settings.h"

using namespace keysim;
using keysim::test::dataOf;
using keysim::test::fromHex;
using keysim::test::swOf;

namespace {

const std::string kOpen = "<list name=\"_tavo_key_display\">";

Bytes text(size_t listAt, const std::string& rows = "<row>amount 100.00</row>") {
    Bytes t;
    for (size_t i = 0; i < listAt; ++i) t.push_back(uint8_t('a' + i % 26));
    const std::string list = kOpen + rows + "</list>tail";
    t.insert(t.end(), list.begin(), list.end());
    return t;
}

Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes md(const char* name, const Bytes& in) {
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned n = 0;
    EVP_Digest(in.data(), in.size(), out.data(), &n, EVP_get_digestbyname(name), nullptr);
    out.resize(n);
    return out;
}

void be(Bytes& o, uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) o.push_back(uint8_t(v >> (8 * i)));
}

// The chaining state after the first h bytes, read from OpenSSL's own contexts (SM3: the card's
// compression, whose digests are checked against OpenSSL separately).
Bytes stateAfter(uint8_t id, const Bytes& data, size_t h) {
    Bytes s;
    switch (id) {
    case 0x21: { MD5_CTX c; MD5_Init(&c); MD5_Update(&c, data.data(), h); for (auto w : {c.A, c.B, c.C, c.D}) be(s, w, 4); break; }
    case 0x20: { SHA_CTX c; SHA1_Init(&c); SHA1_Update(&c, data.data(), h); for (auto w : {c.h0, c.h1, c.h2, c.h3, c.h4}) be(s, w, 4); break; }
    case 0x22: { SHA256_CTX c; SHA256_Init(&c); SHA256_Update(&c, data.data(), h); for (auto w : c.h) be(s, w, 4); break; }
    case 0x23: { SHA512_CTX c; SHA384_Init(&c); SHA384_Update(&c, data.data(), h); for (auto w : c.h) be(s, w, 8); break; }
    case 0x24: { SHA512_CTX c; SHA512_Init(&c); SHA512_Update(&c, data.data(), h); for (auto w : c.h) be(s, w, 8); break; }
    case 0x06: { Sm3Resume c(Sm3Resume::initialState().data(), 0); c.update(data.data(), h); s = c.state(); break; }
    }
    return s;
}

// E0 22 41 E6 00 Lhi Llo kid id 00 h state rest, as the host forms it.
Bytes signCommand(uint8_t kid, uint8_t id, const Bytes& data, size_t h) {
    const Bytes state = stateAfter(id, data, h);
    Bytes body{kid, id, 0x00};
    be(body, h, 4);
    body.insert(body.end(), state.begin(), state.end());
    body.insert(body.end(), data.begin() + long(h), data.end());
    Bytes c{0xE0, 0x22, 0x41, 0xE6, 0x00, uint8_t(body.size() >> 8), uint8_t(body.size())};
    c.insert(c.end(), body.begin(), body.end());
    return c;
}

Bytes ext(const std::string& head, const Bytes& body) {
    Bytes c = fromHex(head);
    c.push_back(0x00), c.push_back(uint8_t(body.size() >> 8)), c.push_back(uint8_t(body.size()));
    c.insert(c.end(), body.begin(), body.end());
    return c;
}

EVP_PKEY* publicKey(Card& card, uint8_t kid, bool sm2) {
    const Bytes a = dataOf(card.transmit({0xE0, 0xB4, 0x01, kid, 0x02, 0x20, 0x00}));
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    BIGNUM *n = nullptr, *e = nullptr;
    Bytes point{0x04};
    if (sm2) {
        point.insert(point.end(), a.begin(), a.end());
        OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0);
        OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size());
    } else {
        const Bytes x = dataOf(card.transmit({0xE0, 0xB4, 0x02, kid, 0x02, 0x20, 0x00}));
        n = BN_bin2bn(a.data(), int(a.size()), nullptr);
        e = BN_bin2bn(x.data(), int(x.size()), nullptr);
        OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, n);
        OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, e);
    }
    OSSL_PARAM* p = OSSL_PARAM_BLD_to_param(bld);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, sm2 ? "SM2" : "RSA", nullptr);
    EVP_PKEY* key = nullptr;
    EVP_PKEY_fromdata_init(ctx);
    EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, p);
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(p);
    OSSL_PARAM_BLD_free(bld);
    BN_free(n);
    BN_free(e);
    return key;
}

// OpenSSL's verification over the whole text: RSA PKCS #1 v1.5 with the digest, or SM2 with
// the default user id (signature r || s).
bool verifies(EVP_PKEY* key, const char* mdName, const Bytes& data, const Bytes& sig, bool sm2) {
    Bytes der = sig;
    if (sm2) {
        ECDSA_SIG* s = ECDSA_SIG_new();
        ECDSA_SIG_set0(s, BN_bin2bn(sig.data(), 32, nullptr), BN_bin2bn(sig.data() + 32, 32, nullptr));
        unsigned char* out = nullptr;
        const int n = i2d_ECDSA_SIG(s, &out);
        der.assign(out, out + n);
        OPENSSL_free(out);
        ECDSA_SIG_free(s);
    }
    if (!sm2 && std::string(mdName) == "SM3") {
        // OpenSSL's RSA signatures take no SM3: recover the block, compare with SM3's DigestInfo.
        EVP_PKEY_CTX* c = EVP_PKEY_CTX_new(key, nullptr);
        Bytes out(512);
        size_t n = out.size();
        const bool ok = EVP_PKEY_verify_recover_init(c) == 1 && EVP_PKEY_CTX_set_rsa_padding(c, RSA_PKCS1_PADDING) == 1 &&
                        EVP_PKEY_verify_recover(c, out.data(), &n, sig.data(), sig.size()) == 1;
        EVP_PKEY_CTX_free(c);
        out.resize(ok ? n : 0);
        return out == cat(fromHex("3030300c06082a811ccf5501831105000420"), md("SM3", data));
    }
    EVP_MD_CTX* m = EVP_MD_CTX_new();
    EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new(key, nullptr);
    if (sm2) EVP_PKEY_CTX_set1_id(pctx, "1234567812345678", 16);
    EVP_MD_CTX_set_pkey_ctx(m, pctx);
    bool ok = EVP_DigestVerifyInit(m, nullptr, EVP_get_digestbyname(mdName), nullptr, key) == 1 &&
              EVP_DigestVerify(m, der.data(), der.size(), data.data(), data.size()) == 1;
    EVP_MD_CTX_free(m);
    EVP_PKEY_CTX_free(pctx);
    return ok;
}

// Z of GM/T 0009 for a public key X || Y, from the curve's published parameters.
Bytes sm2Z(const Bytes& xy) {
    EC_GROUP* g = EC_GROUP_new_by_curve_name(NID_sm2);
    BIGNUM *p = BN_new(), *a = BN_new(), *b = BN_new(), *gx = BN_new(), *gy = BN_new();
    EC_GROUP_get_curve(g, p, a, b, nullptr);
    EC_POINT_get_affine_coordinates(g, EC_GROUP_get0_generator(g), gx, gy, nullptr);
    Bytes in{0x00, 0x80};
    const char* id = "1234567812345678";
    in.insert(in.end(), id, id + 16);
    for (BIGNUM* v : {a, b, gx, gy}) {
        Bytes w(32);
        BN_bn2binpad(v, w.data(), 32);
        in.insert(in.end(), w.begin(), w.end());
    }
    in.insert(in.end(), xy.begin(), xy.end());
    for (BIGNUM* v : {p, a, b, gx, gy}) BN_free(v);
    EC_GROUP_free(g);
    return md("SM3", in);
}

struct BankCard : ::testing::Test {
    ulvex::test::TestRoot root;
    Card card{CardConfig{}};
    uint16_t send(const Bytes& apdu) { return swOf(card.transmit(apdu)); }
    uint16_t send(const std::string& apdu) { return send(fromHex(apdu)); }
    void SetUp() override { card.setPinVerified(true); }
};

}  // namespace

// The card's own SM3 against OpenSSL's at every padding boundary, and the published vector.
TEST(BankSignHash, Sm3MatchesOpenSsl) {
    const HashKind& sm3 = *hashKind(0x06);
    Bytes abc{'a', 'b', 'c'}, d;
    ASSERT_TRUE(resumeDigest(sm3, initialState(sm3), 0, abc.data(), abc.size(), d));
    EXPECT_EQ(d, fromHex("66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0"));
    Bytes data;
    for (size_t n = 0; n <= 200; ++n) {
        ASSERT_TRUE(resumeDigest(sm3, initialState(sm3), 0, data.data(), data.size(), d));
        ASSERT_EQ(d, md("SM3", data)) << n;
        data.push_back(uint8_t(n * 7));
    }
}

// Resuming from a state after 0, 1 and 2 blocks gives OpenSSL's digest of the whole data; a
// hashed length that is not a whole number of blocks is refused.
TEST(BankSignHash, ResumesEveryHash) {
    Bytes data;
    for (int i = 0; i < 300; ++i) data.push_back(uint8_t(i * 13 + 5));
    for (uint8_t id : {0x20, 0x21, 0x22, 0x23, 0x24, 0x06}) {
        const HashKind& k = *hashKind(id);
        for (size_t blocks = 0; blocks <= 2; ++blocks) {
            const size_t h = blocks * k.block;
            Bytes d;
            ASSERT_TRUE(resumeDigest(k, stateAfter(id, data, h), h, data.data() + h, data.size() - h, d));
            EXPECT_EQ(d, md(k.name, data)) << k.name << " after " << h;
        }
        Bytes d;
        EXPECT_FALSE(resumeDigest(k, stateAfter(id, data, 0), 32, data.data(), data.size(), d)) << k.name;
        EXPECT_EQ(initialState(k), stateAfter(id, data, 0)) << k.name;
    }
    EXPECT_EQ(hashKind(0x00), nullptr);
}

// RSA with each hash, the list just below, at and above a block multiple: the signature fetched
// after the press verifies with OpenSSL over the whole text.
TEST_F(BankCard, RsaSignatureVerifiesOverTheWholeText) {
    ASSERT_EQ(send("E0 46 00 01 02 00 10"), 0x9000);
    EVP_PKEY* pub = publicKey(card, 0x01, false);
    card.setButtonPolicy(ButtonPolicy::AutoPress);
    for (uint8_t id : {0x20, 0x21, 0x22, 0x23, 0x24, 0x06}) {
        const HashKind& k = *hashKind(id);
        for (size_t at : {k.block - 1, k.block, k.block + 1, 2 * k.block + 22}) {
            const Bytes data = text(at);
            ASSERT_EQ(send(signCommand(0x01, id, data, at / k.block * k.block)), 0x9001) << k.name << " " << at;
            EXPECT_EQ(send("FD 00 00 00 00"), 0x9000);
            const Bytes reply = card.transmit(fromHex("E0 2A EE 9A 00"));
            ASSERT_EQ(swOf(reply), 0x9000);
            EXPECT_TRUE(verifies(pub, k.name, data, dataOf(reply), false)) << k.name << " " << at;
            EXPECT_EQ(send("E0 2A EE 9A 00"), 0x6985);  // fetched once
        }
    }
    EVP_PKEY_free(pub);
}

// SM2 over SM3(Z || text): Z and the text before the list are hashed partly on the host, the
// remainder reaches the key from inside Z when fewer than 32 text bytes precede the list.
TEST_F(BankCard, Sm2SignatureVerifiesWithTheUserId) {
    ASSERT_EQ(send("E0 46 02 02 03 00 84 06"), 0x9000);
    EVP_PKEY* pub = publicKey(card, 0x02, true);
    const Bytes z = sm2Z(dataOf(card.transmit(fromHex("E0 B4 01 02 02 20 00"))));
    card.setButtonPolicy(ButtonPolicy::AutoPress);
    for (size_t at : {size_t(5), size_t(31), size_t(32), size_t(150)}) {
        const Bytes data = text(at);
        Bytes zData = z;
        zData.insert(zData.end(), data.begin(), data.end());
        ASSERT_EQ(send(signCommand(0x02, 0x06, zData, (at + 32) / 64 * 64)), 0x9001) << at;
        EXPECT_EQ(send("FD 00 00 00 00"), 0x9000);
        const Bytes reply = card.transmit(fromHex("E0 2A EE 9A 00"));
        ASSERT_EQ(swOf(reply), 0x9000);
        EXPECT_TRUE(verifies(pub, "SM3", data, dataOf(reply), true)) << at;
    }
    EVP_PKEY_free(pub);
    EXPECT_EQ(send(signCommand(0x02, 0x22, text(10), 0)), 0x6A80);  // an SM2 key signs SM3 only
}

// What the sign command refuses, and the button's refusal, time-out and reset.
TEST_F(BankCard, RefusalsAndTheButton) {
    ASSERT_EQ(send("E0 46 00 01 02 00 10"), 0x9000);
    const Bytes noClose = [] {
        Bytes t = text(10);
        t.resize(t.size() - 11);
        return t;
    }();
    Bytes closeFirst(kOpen.begin(), kOpen.end());
    const std::string c = "</list>";
    closeFirst.insert(closeFirst.begin(), c.begin(), c.end());
    struct Case {
        Bytes apdu;
        uint16_t sw;
    } cases[] = {
        {signCommand(0x01, 0x22, noClose, 0), 0x6A80},
        {signCommand(0x01, 0x22, closeFirst, 0), 0x6A80},
        {signCommand(0x01, 0x07, text(10), 0), 0x6A80},  // no such hash
        {signCommand(0x05, 0x22, text(10), 0), 0x6A88},  // no such key pair
        {fromHex("E0 22 41 E6 00 00 03 01 22 00"), 0x6700},
        {fromHex("FC E1 01 00 00 00 03 00 00 01"), 0x6985},  // no signature shown
        {fromHex("E0 2A EE 9A 00"), 0x6985},
    };
    for (const Case& k : cases) EXPECT_EQ(send(k.apdu), k.sw);
    // A hashed length that is no whole number of blocks.
    Bytes odd = signCommand(0x01, 0x22, text(100), 64);
    odd[13] = 0x41;
    EXPECT_EQ(send(odd), 0x6A80);
    card.setPinVerified(false);
    EXPECT_EQ(send(signCommand(0x01, 0x22, text(10), 0)), 0x6982);
    card.setPinVerified(true);

    // Refused, timed out: the polls say so, nothing is signed, FD 09 1B brings the key back.
    for (auto policy : {ButtonPolicy::AutoRefuse, ButtonPolicy::AutoTimeout}) {
        card.setButtonPolicy(policy);
        ASSERT_EQ(send(signCommand(0x01, 0x22, text(70), 64)), 0x9001);
        EXPECT_EQ(send("FD 00 00 00 00"), policy == ButtonPolicy::AutoRefuse ? 0x900C : 0x900F);
        EXPECT_EQ(send("E0 2A EE 9A 00"), 0x6985);
        EXPECT_EQ(send("FD 09 1B 00 00"), 0x9000);
        EXPECT_EQ(send("E0 2A EE 9A 00"), 0x6985);
    }
    // Manual: the key waits; other commands are refused until the press.
    card.setButtonPolicy(ButtonPolicy::Manual);
    ASSERT_EQ(send(signCommand(0x01, 0x21, text(70), 64)), 0x9001);
    const Bytes shown = text(0);
    EXPECT_EQ(card.displayedList(), Bytes(shown.begin(), shown.end() - 4));
    EXPECT_EQ(send("FD 00 00 00 00"), 0x9001);
    EXPECT_EQ(send("E0 2A EE 9A 00"), 0x6985);
    EXPECT_EQ(send("FD 00 00 DA 00"), 0x9000);
    EXPECT_EQ(send("EB 1E 01 E4 04"), 0x9001);
    card.press();
    EXPECT_EQ(send("EB 1E 01 E4 04"), 0x9000);
    EXPECT_EQ(swOf(card.transmit(fromHex("E0 2A EE 9A 00"))), 0x9000);
}

namespace {

// A font image of the five ranges' size with a distinct pattern per glyph.
Bytes testFont() {
    Bytes image(0xAE660 + 7 * 97 * 32);
    for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i * 31 + (i >> 5) * 7);
    return image;
}

Bytes utf16(uint8_t lead, uint8_t trail) {
    iconv_t cd = iconv_open("UTF-16BE", "GBK");
    char in[2] = {char(lead), char(trail)}, out[4];
    char *ip = in, *op = out;
    size_t il = 2, ol = 4;
    const size_t n = iconv(cd, &ip, &il, &op, &ol);
    iconv_close(cd);
    return n == size_t(-1) ? Bytes{0, 0} : Bytes(out, out + 2);
}

Bytes entry(const Bytes& image, uint8_t lead, uint8_t trail, uint32_t address) {
    Bytes e{lead, trail};
    const Bytes u = utf16(lead, trail);
    e.insert(e.end(), u.begin(), u.end());
    e.insert(e.end(), image.begin() + address, image.begin() + address + 32);
    return e;
}

}  // namespace

// Records of known codes: index, pair order and neighbour across a lead byte.
TEST(GlyphFontRecord, KnownCodes) {
    const Bytes image = testFont();
    GlyphFont font(image);
    struct Case {
        uint8_t lead, trail;
        Bytes expected;
    } cases[] = {
        {0xB0, 0xA1, cat(entry(image, 0xB0, 0xA1, 0x800), entry(image, 0xB0, 0xA2, 0x820))},
        {0xB0, 0xA2, cat(entry(image, 0xB0, 0xA1, 0x800), entry(image, 0xB0, 0xA2, 0x820))},
        {0x81, 0xFE, cat(entry(image, 0x81, 0xFE, 0x3CB80 + 190 * 32), entry(image, 0x82, 0x40, 0x3CB80 + 191 * 32))},
        {0x82, 0x40, cat(entry(image, 0x81, 0xFE, 0x3CB80 + 190 * 32), entry(image, 0x82, 0x40, 0x3CB80 + 191 * 32))},
        // The last glyph of row 0 has an odd index.
        {0xF7, 0xFE, cat(entry(image, 0xF7, 0xFD, 0x800 + (71 * 94 + 92) * 32), entry(image, 0xF7, 0xFE, 0x800 + (71 * 94 + 93) * 32))},
    };
    for (const Case& c : cases) {
        Bytes r;
        ASSERT_TRUE(font.record(c.lead, c.trail, r));
        EXPECT_EQ(r, c.expected) << std::hex << int(c.lead) << int(c.trail);
    }
    Bytes r;
    EXPECT_FALSE(font.record(0xF8, 0xA1, r));  // outside the five ranges
    EXPECT_FALSE(font.record(0xAA, 0xA1, r));  // inside, but no character
    EXPECT_FALSE(GlyphFont::inRanges(0x41, 0x41));
    EXPECT_EQ(utf16(0xB0, 0xA1), fromHex("554A"));
}

namespace {

// The host's signed codes: SM3(Z || M) signed with host-authentication pair n (r || s).
Bytes hostSignature(unsigned n, const Bytes& message) {
    const Bytes priv = ulvex::settings::getBytes("TOKEN_HOSTAUTH_SM2_KEY_" + std::to_string(n));
    EC_GROUP* g = EC_GROUP_new_by_curve_name(NID_sm2);
    BIGNUM* d = BN_bin2bn(priv.data(), int(priv.size()), nullptr);
    EC_POINT* q = EC_POINT_new(g);
    EC_POINT_mul(g, q, d, nullptr, nullptr, nullptr);
    unsigned char point[65];
    EC_POINT_point2oct(g, q, POINT_CONVERSION_UNCOMPRESSED, point, 65, nullptr);
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0);
    OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, point, 65);
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_PRIV_KEY, d);
    OSSL_PARAM* p = OSSL_PARAM_BLD_to_param(bld);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "SM2", nullptr);
    EVP_PKEY* key = nullptr;
    EVP_PKEY_fromdata_init(ctx);
    EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_KEYPAIR, p);
    EVP_MD_CTX* m = EVP_MD_CTX_new();
    EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new(key, nullptr);
    EVP_PKEY_CTX_set1_id(pctx, "1234567812345678", 16);
    EVP_MD_CTX_set_pkey_ctx(m, pctx);
    EVP_DigestSignInit(m, nullptr, EVP_sm3(), nullptr, key);
    size_t len = 80;
    Bytes der(len);
    EVP_DigestSign(m, der.data(), &len, message.data(), message.size());
    const unsigned char* dp = der.data();
    ECDSA_SIG* s = d2i_ECDSA_SIG(nullptr, &dp, long(len));
    Bytes rs(64);
    BN_bn2binpad(ECDSA_SIG_get0_r(s), rs.data(), 32);
    BN_bn2binpad(ECDSA_SIG_get0_s(s), rs.data() + 32, 32);
    ECDSA_SIG_free(s);
    EVP_MD_CTX_free(m);
    EVP_PKEY_CTX_free(pctx);
    EVP_PKEY_free(key);
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(p);
    OSSL_PARAM_BLD_free(bld);
    EC_POINT_free(q);
    BN_free(d);
    EC_GROUP_free(g);
    return rs;
}

Bytes signedCodes(unsigned pair, const Bytes& codes) {
    const Bytes constant = ulvex::settings::getBytes("TOKEN_GLYPH_CONSTANT");
    Bytes m;
    for (size_t i = 0; i < codes.size(); i += 2) {
        m.push_back(codes[i]), m.push_back(codes[i + 1]);
        m.insert(m.end(), constant.begin(), constant.end());
    }
    Bytes body{0x00, 0x00, uint8_t(codes.size() / 2)};
    body = cat(cat(body, m), hostSignature(pair, m));
    return ext("FC E1 01 00", body);
}

Bytes records(const std::vector<Bytes>& recs) {
    Bytes body{uint8_t(recs.size()), 0x00, 0x00};
    for (const Bytes& r : recs) body = cat(body, r);
    return ext("FC E1 01 00", body);
}

}  // namespace

// A GBK list with two font characters and one outside the font: the poll names them, wrong
// records and a wrong host signature are refused, the right ones open the button.
TEST_F(BankCard, GlyphTransferInGbk) {
    const Bytes image = testFont();
    card.setFontImage(image);
    ASSERT_EQ(send("F0 FE 00 02 01 00"), 0x9000);  // display text in GBK
    ASSERT_EQ(send("E0 46 00 01 02 00 10"), 0x9000);
    card.setButtonPolicy(ButtonPolicy::AutoPress);
    const std::string rows = "<r>\xB0\xA1\xB0\xA2 \xF8\xA1 \xB0\xA1</r>";
    ASSERT_EQ(send(signCommand(0x01, 0x22, text(3, rows), 0)), 0x9001);
    EXPECT_FALSE(card.waitingForButton());  // not before the list can be shown
    const Bytes poll = card.transmit(fromHex("FD 00 00 00 00"));
    EXPECT_EQ(swOf(poll), 0x9001);
    EXPECT_EQ(dataOf(poll), fromHex("0800 B0A1 B0A2 F8A1"));  // capacity 2048, then the codes
    EXPECT_EQ(send("E0 2A EE 9A 00"), 0x6985);

    const Bytes pair = cat(entry(image, 0xB0, 0xA1, 0x800), entry(image, 0xB0, 0xA2, 0x820));
    Bytes wrongNeighbour = pair, wrongDots = pair;
    wrongNeighbour[36 + 1] = 0xA3;
    wrongDots[40] ^= 0x01;
    EXPECT_EQ(send(records({wrongNeighbour})), 0x6A80);
    EXPECT_EQ(send(records({wrongDots})), 0x6A80);
    EXPECT_EQ(send(records({pair, wrongDots})), 0x6A80);  // taken whole or not at all
    EXPECT_EQ(dataOf(card.transmit(fromHex("FD 00 00 00 00"))), fromHex("0800 B0A1 B0A2 F8A1"));
    EXPECT_EQ(send(records({pair})), 0x9000);             // B0 A2 still missing
    EXPECT_EQ(send(records({pair})), 0x9001);             // list A complete
    EXPECT_EQ(send(records({pair})), 0x6A80);             // nothing asked for any more
    EXPECT_EQ(dataOf(card.transmit(fromHex("FD 00 00 00 00"))), fromHex("0800 F8A1"));

    Bytes badSig = signedCodes(0, fromHex("F8A1"));
    badSig.back() ^= 0x01;
    EXPECT_EQ(send(badSig), 0x6982);
    EXPECT_EQ(send(signedCodes(1, fromHex("F8A1"))), 0x6982);  // the key uses pair 0
    EXPECT_EQ(send(signedCodes(0, fromHex("F8A1"))), 0x9001);
    EXPECT_EQ(send("FD 00 00 00 00"), 0x9000);             // pressed as soon as shown
    EXPECT_EQ(swOf(card.transmit(fromHex("E0 2A EE 9A 00"))), 0x9000);
}

// A UTF-8 display asks in UTF-16BE; a key with pair 5 checks that pair; a key without its own
// font takes no signed codes.
TEST(BankCardGlyphs, Utf8AndKeyPairs) {
    ulvex::test::TestRoot root;
    const Bytes image = testFont();
    for (uint8_t version : {uint8_t(0x15), uint8_t(0x05)}) {
        CardConfig config;
        config.fontVersion = version;
        Card card(config);
        card.setFontImage(image);
        card.setPinVerified(true);
        ASSERT_EQ(swOf(card.transmit(fromHex("E0 46 00 01 02 00 10"))), 0x9000);
        EXPECT_EQ(dataOf(card.transmit(fromHex("FC E1 00 00 00")))[1], version);
        ASSERT_EQ(swOf(card.transmit(fromHex("F0 FE 00 02 01 01"))), 0x9000);
        // U+554A (GBK B0 A1) in UTF-8.
        ASSERT_EQ(swOf(card.transmit(signCommand(0x01, 0x20, text(1, "\xE5\x95\x8A"), 0))), 0x9001);
        EXPECT_EQ(dataOf(card.transmit(fromHex("FD 00 00 00 00"))), fromHex("0800 554A"));
        EXPECT_EQ(swOf(card.transmit(records({cat(entry(image, 0xB0, 0xA1, 0x800), entry(image, 0xB0, 0xA2, 0x820))}))),
                  0x9001);
        EXPECT_TRUE(card.waitingForButton());
        card.transmit(fromHex("FD 09 1B 00 00"));
        // GBK code outside the font: signed with the key's pair, if it has its own font.
        ASSERT_EQ(swOf(card.transmit(fromHex("F0 FE 00 02 01 00"))), 0x9000);
        ASSERT_EQ(swOf(card.transmit(signCommand(0x01, 0x20, text(1, "\xF8\xA1"), 0))), 0x9001);
        EXPECT_EQ(swOf(card.transmit(signedCodes(5, fromHex("F8A1")))), version & 0x10 ? 0x9001 : 0x6985);
    }
}

// The card reads the installed font file, decrypted under TOKEN_FONT_KEY; without one it cannot
// check a record.
TEST_F(BankCard, ChecksAgainstTheInstalledFontFile) {
    const Bytes image = testFont();
    ASSERT_EQ(send("E0 46 00 01 02 00 10"), 0x9000);
    const Bytes pair = cat(entry(image, 0xB0, 0xA1, 0x800), entry(image, 0xB0, 0xA2, 0x820));
    ASSERT_EQ(send(signCommand(0x01, 0x22, text(3, "\xB0\xA1"), 0)), 0x9001);
    EXPECT_EQ(send(records({pair})), 0x6F00);  // no font file installed

    const Bytes key = ulvex::settings::getBytes("TOKEN_FONT_KEY");
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    Bytes encrypted(image.size());
    int n = 0;
    ASSERT_EQ(EVP_EncryptInit_ex(c, EVP_des_ede_ecb(), nullptr, key.data(), nullptr), 1);
    EVP_CIPHER_CTX_set_padding(c, 0);
    ASSERT_EQ(EVP_EncryptUpdate(c, encrypted.data(), &n, image.data(), int(image.size())), 1);
    EVP_CIPHER_CTX_free(c);
    ulvex::test::writeFile(GlyphFont::installedPath(), std::string(encrypted.begin(), encrypted.end()));
    EXPECT_EQ(send(records({pair})), 0x9001);
    EXPECT_EQ(send("FD 00 00 00 00"), 0x9001);  // the list is complete; the key waits for its button
    EXPECT_TRUE(card.waitingForButton());
}
