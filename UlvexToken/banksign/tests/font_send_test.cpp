// Glyph transfer commands against a recording key link: records, batching by the key's capacity,
// signed codes checked with OpenSSL's own SM2, and the refusals.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "FontMapSend.h"
#include "LoadFontMap.h"
#include "banksign_fakelink.h"
#include "banksign_sm2verify.h"
#include "platform/Settings.h"

namespace {

using Bytes = std::vector<unsigned char>;

class FontSend : public testing::Test {
protected:
    void SetUp() override {
        map = std::make_unique<CLoadFontMap>(BANKSIGN_BUILT_FONT);
        ASSERT_TRUE(map->IsUsable());
    }
    unsigned int Send(unsigned char fpkVer, bool utf8, const Bytes& request) {
        return SendFontMap(link, fpkVer, utf8 ? 1 : 0, request.data(), static_cast<unsigned>(request.size()),
                           map->Image(), map->Length());
    }
    Bytes Glyph(unsigned int address) const { return Bytes(map->Image() + address, map->Image() + address + 32); }
    static Bytes Entry(unsigned char l, unsigned char t, unsigned char u0, unsigned char u1, const Bytes& glyph) {
        Bytes e = {l, t, u0, u1};
        e.insert(e.end(), glyph.begin(), glyph.end());
        return e;
    }

    std::unique_ptr<CLoadFontMap> map;
    FakeKeyLink link;
};

TEST_F(FontSend, RecordsGoTwoPerCommandAtCapacity154) {
    link.Push(0x9000);
    link.Push(0x9001);
    // Capacity 154 = 2 x 72 + 10; B0 A1 (index 0), B0 A2 (index 1), 81 FE (index 190 of row 2).
    EXPECT_EQ(Send(0x00, false, {0x00, 0x9A, 0xB0, 0xA1, 0xB0, 0xA2, 0x81, 0xFE}), 0u);
    ASSERT_EQ(link.commands.size(), 2u);

    const Bytes a1 = Entry(0xB0, 0xA1, 0x55, 0x4A, Glyph(0x800)), a2 = Entry(0xB0, 0xA2, 0x96, 0x3F, Glyph(0x820));
    Bytes first = {0xFC, 0xE1, 0x01, 0x00, 0x00, 0x00, 0x93, 0x02, 0x00, 0x00};
    for (const Bytes* e : {&a1, &a2, &a1, &a2}) first.insert(first.end(), e->begin(), e->end());
    EXPECT_EQ(link.commands[0], first);

    Bytes second = {0xFC, 0xE1, 0x01, 0x00, 0x00, 0x00, 0x4B, 0x01, 0x00, 0x00};
    const Bytes fe = Entry(0x81, 0xFE, 0x4F, 0xA2, Glyph(0x3CB80 + 190 * 32));
    const Bytes next = Entry(0x82, 0x40, 0x4F, 0xA4, Glyph(0x3CB80 + 191 * 32));
    second.insert(second.end(), fe.begin(), fe.end());
    second.insert(second.end(), next.begin(), next.end());
    EXPECT_EQ(link.commands[1], second);
}

TEST_F(FontSend, Utf16RequestIsConvertedToItsGbkCode) {
    link.Push(0x9001);
    EXPECT_EQ(Send(0x00, true, {0x00, 0x52, 0x4E, 0x2D}), 0u);  // U+4E2D, GBK D6 D0 (index odd)
    ASSERT_EQ(link.commands.size(), 1u);
    const Bytes& c = link.commands[0];
    ASSERT_EQ(c.size(), 10u + 72u);
    EXPECT_EQ(Bytes(c.begin() + 10, c.begin() + 14), (Bytes{0xD6, 0xCF, 0x7A, 0x92}));  // its even neighbour first
    EXPECT_EQ(Bytes(c.begin() + 46, c.begin() + 50), (Bytes{0xD6, 0xD0, 0x4E, 0x2D}));
}

// A refusal fails the transfer; the monitor's error (the key pulled out mid-transfer) says the key is lost.
TEST_F(FontSend, AnswersOtherThanWaitingFail) {
    const struct {
        std::vector<long> answers;
        size_t sent;
        unsigned int result;
    } cases[] = {{{0x9000}, 1, FONTMAP_FAIL},
                 {{0x6A80}, 1, FONTMAP_FAIL},
                 {{-1}, 1, FONTMAP_KEY_LOST},
                 {{0x9000, -1}, 2, FONTMAP_KEY_LOST},
                 {{0x9000, 0x9000}, 2, FONTMAP_FAIL}};
    for (const auto& c : cases) {
        link = FakeKeyLink();
        for (long sw : c.answers) link.Push(sw);
        // Capacity 82: one record per command.
        const Bytes request = c.sent == 2 ? Bytes{0x00, 0x52, 0xB0, 0xA1, 0xB0, 0xA3} : Bytes{0x00, 0x52, 0xB0, 0xA1};
        EXPECT_EQ(Send(0x00, false, request), c.result);
        EXPECT_EQ(link.commands.size(), c.sent);
    }
}

TEST_F(FontSend, CapacitiesThatGiveNoBatchOrTooLongACommandAreRefused) {
    for (unsigned int cap : {0u, 10u, 81u, 2098u, 0xFFFFu}) {
        link = FakeKeyLink();
        link.Push(0x9001);
        EXPECT_EQ(Send(0x00, false, {static_cast<unsigned char>(cap >> 8), static_cast<unsigned char>(cap), 0xB0, 0xA1}),
                  FONTMAP_FAIL)
            << cap;
        EXPECT_TRUE(link.commands.empty()) << cap;
    }
    // 28 records (2026 bytes) still fit one exchange.
    link = FakeKeyLink();
    link.Push(0x9001);
    EXPECT_EQ(Send(0x00, false, {0x08, 0x31, 0xB0, 0xA1}), 0u);
}

TEST_F(FontSend, CharactersOutsideTheFontAreSignedWithTheSelectedKeyPair) {
    // F8 A1 lies in no range; capacity 142 = 2 x 34 + 74 gives two codes per command.
    const Bytes request = {0x00, 0x8E, 0xF8, 0xA1, 0xF9, 0xA2, 0xFA, 0xA3};
    EXPECT_EQ(Send(0x05, false, request), FONTMAP_FAIL);  // the key's own font is not usable
    EXPECT_TRUE(link.commands.empty());
    EXPECT_EQ(Send(0x18, false, request), FONTMAP_FAIL);  // there is no key pair 8
    EXPECT_TRUE(link.commands.empty());

    link.Push(0x9000);
    link.Push(0x9001);
    EXPECT_EQ(Send(0x15, false, request), 0u);
    ASSERT_EQ(link.commands.size(), 2u);
    const Bytes constant = ulvex::settings::getBytes("TOKEN_GLYPH_CONSTANT");
    const Bytes key5 = ulvex::settings::getBytes("TOKEN_HOSTAUTH_SM2_KEY_5");
    const Bytes codes[2] = {{0xF8, 0xA1, 0xF9, 0xA2}, {0xFA, 0xA3}};
    for (int i = 0; i < 2; ++i) {
        const Bytes& c = link.commands[i];
        const size_t n = codes[i].size() / 2;
        Bytes m;
        for (size_t j = 0; j < n; ++j) {
            m.insert(m.end(), codes[i].begin() + 2 * j, codes[i].begin() + 2 * j + 2);
            m.insert(m.end(), constant.begin(), constant.end());
        }
        const unsigned lc = 34 * n + 64 + 3;
        ASSERT_EQ(c.size(), 7 + lc);
        EXPECT_EQ(Bytes(c.begin(), c.begin() + 10),
                  (Bytes{0xFC, 0xE1, 0x01, 0x00, 0x00, 0x00, static_cast<unsigned char>(lc), 0x00, 0x00,
                         static_cast<unsigned char>(n)}));
        EXPECT_EQ(Bytes(c.begin() + 10, c.begin() + 10 + m.size()), m);
        EXPECT_TRUE(OpenSslSm2Verify(key5, m, c.data() + 10 + m.size())) << i;
        EXPECT_FALSE(OpenSslSm2Verify(ulvex::settings::getBytes("TOKEN_HOSTAUTH_SM2_KEY_4"), m, c.data() + 10 + m.size()));
    }
}

TEST_F(FontSend, MixedRequestSendsRecordsThenSignedCodes) {
    link.Push(0x9001);  // records: the key needs no more of them
    link.Push(0x9000);  // signed codes: the last batch still answered 9000
    EXPECT_EQ(Send(0x10, true, {0x00, 0x9A, 0x4E, 0x2D, 0xAC, 0x00}), FONTMAP_FAIL);
    ASSERT_EQ(link.commands.size(), 2u);
    EXPECT_EQ(link.commands[0][7], 0x01);                      // one record
    EXPECT_EQ(Bytes(link.commands[1].begin() + 7, link.commands[1].begin() + 12),
              (Bytes{0x00, 0x00, 0x01, 0xAC, 0x00}));           // the code as the key sent it
}

}  // namespace
