// The bank signature's transfer text and file block, byte for byte.
#include <gtest/gtest.h>

#include <string>

#include "CSignPlugin.h"
#include "TransData.h"
#include "token/BankSignTypes.h"

namespace {

using namespace std::string_literals;

// Builds an item as one tag byte, four zero bytes and the value's size in four bytes, high byte
// first, so head and value differ by 9 bytes. The calls nest: three empty items of 9 bytes each
// give the outer item a length of 27.
std::string Binary(char tag, const std::string& value) {
    std::string item(1, tag);
    item.append(4, '\0');
    for (int shift = 24; shift >= 0; shift -= 8) item += static_cast<char>((value.size() >> shift) & 0xFF);
    return item + value;
}

// A text head is a two-character tag and ten decimal digits, so three empty items make the outer
// length 36, and values of 5, 3 and 1 characters make it 45. The order differs by encoding: text
// runs 21, 22, 23, while binary puts 23 ahead of 22.
TEST(TransData, BothEncodingsByteForByte) {
    struct Case {
        const char* what;
        bool binary;
        std::string plain, display, file, expected;
    } cases[] = {
        {"text items, all empty", false, "", "", "", "110000000036" "210000000000" "220000000000" "230000000000"},
        {"text items", false, "pay 1", "<d>", "F",
         "110000000045" "210000000005pay 1" "220000000003<d>" "230000000001F"},
        {"binary items, all empty", true, "", "", "",
         Binary(0x11, Binary(0x21, "") + Binary(0x23, "") + Binary(0x22, ""))},
        {"binary items, file before display", true, "pay 1", "<d>", "F",
         Binary(0x11, Binary(0x21, "pay 1") + Binary(0x23, "F") + Binary(0x22, "<d>"))},
        {"binary length over 255", true, std::string(300, 'x'), "", "",
         Binary(0x11, Binary(0x21, std::string(300, 'x')) + Binary(0x23, "") + Binary(0x22, ""))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string out;
        ASSERT_TRUE(BuildTransData(c.binary, c.plain, c.display, c.file, out));
        EXPECT_EQ(out, c.expected);
    }
    // Checks the helper itself against literal bytes, since the binary cases above take their
    // expected values from it: 300 is 0x012c. The s suffix keeps the zero bytes, where a plain C
    // string would end at the first one.
    EXPECT_EQ(Binary(0x21, std::string(300, 'x')).substr(0, 9), "\x21\0\0\0\0\0\0\x01\x2c"s);
}

// The head is a 16-digit total, an 8-digit length and the 8-digit name length. The second number
// is 8 plus name plus Base64, and the first is 8 more: for a 10-character name and 83 characters,
// 8 + 10 + 83 = 101, then 109.
TEST(TransData, FileBlockNumbersRightAligned) {
    struct Case {
        std::string name;
        size_t base64;
        std::string head;
    } cases[] = {
        {"a", 0, "0000000000000017" "00000009" "00000001"},
        {"a", 1, "0000000000000018" "00000010" "00000001"},
        {"/tmp/f.txt", 83, "0000000000000109" "00000101" "00000010"},
    };
    for (const Case& c : cases) {
        std::string out;
        const std::string base64(c.base64, 'B');
        ASSERT_TRUE(BuildFileBlock(c.name, base64, out));
        EXPECT_EQ(out, c.head + c.name + base64);
    }
    // At the fields' widths: name length + Base64 length + 8 fills the 8 digits exactly, one more does not fit.
    std::string out;
    const std::string name(10, 'n');
    ASSERT_TRUE(BuildFileBlock(name, std::string(99999999 - 8 - 10, 'B'), out));
    EXPECT_EQ(out.substr(0, 32), "0000000100000007" "99999999" "00000010");
    EXPECT_FALSE(BuildFileBlock(name, std::string(99999999 - 8 - 10 + 1, 'B'), out));
}

// The length is padded with zeros to ten digits, so 1234567 follows tag 23 as 0001234567. A
// one-character tag is refused even with an empty value, since it would shift the fields after it.
TEST(TransData, TextItemHeads) {
    std::string out;
    ASSERT_TRUE(Ulx::QELB_TLVConstruct("23", std::string(1234567, 'v'), out));
    EXPECT_EQ(out.substr(0, 12), "230001234567");
    EXPECT_FALSE(Ulx::QELB_TLVConstruct("2", "", out));
}

TEST(SignPluginNames, HashNamesIgnoreCase) {
    EXPECT_EQ(CSignPlugin::X_GetHashType("sha256"), uint32_t(SIGN_HASH_SHA256));
    EXPECT_EQ(CSignPlugin::X_GetHashType("Sm3"), uint32_t(SIGN_HASH_SM3));
    EXPECT_EQ(CSignPlugin::X_GetHashType("SHA1"), uint32_t(SIGN_HASH_SHA1));
    EXPECT_EQ(CSignPlugin::X_GetHashType("MD5"), 0u);
    EXPECT_EQ(CSignPlugin::X_GetHashType(nullptr), 0u);
    EXPECT_EQ(CSignPlugin::X_GetOssl_HashType(SIGN_HASH_SM3), 8);
    // The size is passed because the first byte is zero; that byte must still come out as two
    // digits.
    EXPECT_EQ(CSignPlugin::HexToStr(reinterpret_cast<const unsigned char*>("\x00\xab\x7f"), 3), "00ab7f");
}

}  // namespace
