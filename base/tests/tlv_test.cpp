/*
 * Builds tag-length-value streams byte by byte and checks how the walker reads them: a 4-byte
 * little-endian tag, a 4-byte length, then the value. Item makes the bytes, Buffer wraps them, and
 * the walker's constructor parses the whole stream, throwing QBX_E_INVALIDDATA when it does not
 * divide exactly into items. Parsed items point into the buffer, so the buffer has to outlive
 * their use.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "QbxTLV.h"

using QBX::CQbxException;
using Walker = QBX::CTLVFinderT<QBX::TLVITEM>;

namespace {

void PutU32(std::vector<unsigned char>& v, uint32_t x) {
    for (int i = 0; i < 4; i++) v.push_back(static_cast<unsigned char>(x >> (8 * i)));
}

// The declared length is separate from the real size of value, so that a test can build an item
// whose header lies.
std::vector<unsigned char> Item(uint32_t tag, const std::string& value, uint32_t declared) {
    std::vector<unsigned char> v;
    PutU32(v, tag);
    PutU32(v, declared);
    v.insert(v.end(), value.begin(), value.end());
    return v;
}
std::vector<unsigned char> Item(uint32_t tag, const std::string& value) {
    return Item(tag, value, uint32_t(value.size()));
}

QBX::CBufferT<unsigned char> Buffer(const std::vector<unsigned char>& v) {
    return QBX::CBufferT<unsigned char>(v.data(), int(v.size()), QBX::_qbxBufferManager);
}

TEST(TLV, ParsesItemsThatPointIntoTheBuffer) {
    std::vector<unsigned char> v = Item(0x01020304, "abcd");
    const auto empty = Item(7, "");
    const auto third = Item(0xFFFFFFFF, "xyz");
    v.insert(v.end(), empty.begin(), empty.end());
    v.insert(v.end(), third.begin(), third.end());
    auto buf = Buffer(v);
    Walker w(buf);
    ASSERT_EQ(w.GetCount(), 3);
    EXPECT_EQ(w[0].tag, 0x01020304u);  // little-endian
    EXPECT_EQ(w[0].length, 4u);
    EXPECT_EQ(w[0].value, buf.GetElements() + 8);  // not copied
    EXPECT_EQ(w[1].tag, 7u);
    EXPECT_EQ(w[1].length, 0u);
    EXPECT_EQ(w[2].tag, 0xFFFFFFFFu);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(w[2].value), w[2].length), "xyz");
    // An all-zero item follows the last one.
    EXPECT_EQ(w[3].tag, 0u);
    EXPECT_EQ(w[3].value, nullptr);
}

TEST(TLV, SingleEmptyItemPointsAtTheEnd) {
    auto buf = Buffer(Item(9, ""));
    Walker w(buf);
    ASSERT_EQ(w.GetCount(), 1);
    // The value is one past the 8 header bytes and not null, unlike that of the all-zero item
    // after the last one.
    EXPECT_EQ(w[0].value, buf.GetElements() + 8);
}

TEST(TLV, TruncatedOrLyingStreamsAreRefused) {
    std::vector<unsigned char> ok12 = Item(1, "abcd");
    std::vector<unsigned char> with13 = ok12;
    // After the first header 5 bytes remain for a declared length of 4. The one left over is too
    // short for another header, so the stream is refused.
    with13.push_back(0);
    const struct { const char* name; std::vector<unsigned char> bytes; } bad[] = {
        {"empty", {}},
        {"13 bytes: 5 left", with13},
        {"short header", {1, 0, 0, 0, 4, 0, 0}},
        {"value one byte short", Item(1, "abc", 4)},
        // offset + 8 + length wraps around in 32 bits
        {"length near 2^32", Item(1, "abcdefgh", 0xFFFFFFF8u)},
        {"length 2^32 - 1", Item(1, "abcdefgh", 0xFFFFFFFFu)},
        {"second item lies", [] {
             auto v = Item(1, "ab");
             // The first item takes 8 + 2 bytes, so this one starts at 10. In 32 bits 10 + 8 +
             // 0xFFFFFFF6 wraps to 8, which would seem to fit into the 26 bytes.
             auto w = Item(2, "abcdefgh", 0xFFFFFFF6u);
             v.insert(v.end(), w.begin(), w.end());
             return v;
         }()},
    };
    for (const auto& c : bad) {
        auto buf = Buffer(c.bytes);
        try {
            Walker w(buf);
            ADD_FAILURE() << c.name << " parsed";
        } catch (const CQbxException& e) {
            EXPECT_EQ(e.GetCode(), QBX::QBX_E_INVALIDDATA) << c.name;
        }
    }
    Walker w(Buffer(ok12));
    EXPECT_EQ(w.GetCount(), 1);
}

TEST(TLV, ManyItemsGrowTheItemBuffer) {
    std::vector<unsigned char> v;
    for (uint32_t i = 0; i < 2100; i++) {
        const auto item = Item(i, std::string(i % 3, 'v'));
        v.insert(v.end(), item.begin(), item.end());
    }
    auto buf = Buffer(v);
    Walker w(buf);
    ASSERT_EQ(w.GetCount(), 2100);
    EXPECT_EQ(w[2099].tag, 2099u);
    // The last item has 2099 % 3 = 2 value bytes and must end exactly where the buffer ends.
    EXPECT_EQ(w[2099].value + w[2099].length, buf.GetElements() + buf.GetLength());
    EXPECT_EQ(w.m_items.GetAllocLength(), 3071);  // 7, 15, ... 1023, 2047 by doubling, then + 1024
}

}  // namespace
