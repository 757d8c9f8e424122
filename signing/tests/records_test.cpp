// The records an enrolment writes: their sizes as the record format fixes them, and the items each
// begins and ends with, read back item by item.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "CTokenStruct.h"
#include "token/P11Record.h"

namespace {

using Ulvex::CTokenStruct;
using Ulvex::KeyPairRecordInfo;

// One record item: on the wire a 4-byte little-endian type, a 4-byte little-endian length, then
// that many value bytes. The value may hold NULs, so it is kept with its length.
struct Item {
    uint32_t type;
    std::string value;
};

std::vector<Item> Items(const CTokenStruct& r) {
    std::vector<Item> items;
    const std::vector<unsigned char>& b = r.Bytes();
    size_t at = 0;
    // Adding to the offset, rather than subtracting 8 from the size, keeps a record shorter than
    // one header from wrapping around.
    while (at + 8 <= b.size()) {
        const uint32_t type = Ulvex::ReadLe32(&b[at]), length = Ulvex::ReadLe32(&b[at + 4]);
        // A length running past the end stops the walk before the copy below could read out of
        // bounds. The offset then stays short of the size, and the check after the loop reports
        // it.
        if (at + 8 + length > b.size()) break;
        items.push_back({type, std::string(b.begin() + at + 8, b.begin() + at + 8 + length)});
        at += 8 + length;
    }
    // Non-fatal by need: the ASSERT macros return without a value, which a function returning a
    // vector cannot do.
    EXPECT_EQ(at, b.size()) << "the items fill the record exactly";
    return items;
}

// The name is 20 bytes, so the RSA public key record takes 2 * 20 + 256 + 122 = 418. The 122 is
// twelve 8-byte headers (96) plus 26 bytes of fixed-size values. The SM2 constant is 23 lower, as
// much as an exponent item (8 + 3) and a modulus-bits item (8 + 4) take together.
TEST(EnrolmentRecords, SizesFollowTheNameAndKeyLengths) {
    const std::string name = "{0123ABCD-4567-89ab}";
    const uint32_t n = static_cast<uint32_t>(name.size());
    KeyPairRecordInfo rsa{name, 1, 2, 3, false}, sm2{name, 1, 2, 4, true};
    // Fill bytes stand in for real keys and a real certificate, since only the lengths enter the
    // expected sizes.
    const std::vector<unsigned char> modulus(256, 0xA5), point(65, 0x04), der(700, 0x30);
    struct Case {
        const char* what;
        CTokenStruct record;
        uint32_t size;
    } cases[] = {
        {"container", Ulvex::BuildContainerObject(name), n + 58},
        {"private key", Ulvex::BuildPrivateKeyObject(rsa), 2 * n + 91},
        {"RSA public key", Ulvex::BuildPublicKeyObject(rsa, modulus.data(), 256), 2 * n + 256 + 122},
        {"SM2 public key", Ulvex::BuildPublicKeyObject(sm2, point.data(), 65), 2 * n + 65 + 99},
        {"certificate", Ulvex::BuildCertObject(rsa, der.data(), 700), 2 * n + 700 + 85},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.record.Length(), c.size);
        const std::vector<Item> items = Items(c.record);
        // Fatal, because the lines below index the first two items.
        ASSERT_GE(items.size(), 2u);
        EXPECT_EQ(items[0].type, Ulvex::CKA_CLASS);
        EXPECT_EQ(items[1].type, Ulvex::CKA_VENDOR_CONTAINER_NAME);
        EXPECT_EQ(items[1].value, name);
    }
}

TEST(EnrolmentRecords, PublicKeyItemsInTheirOrder) {
    const std::string name = "{0123ABCD-4567-89ab}";
    const std::vector<unsigned char> modulus(128, 0xC3);
    const std::vector<Item> items =
        Items(Ulvex::BuildPublicKeyObject({name, 1, 2, 5, false}, modulus.data(), 128));
    const std::vector<uint32_t> types = {Ulvex::CKA_CLASS, Ulvex::CKA_VENDOR_CONTAINER_NAME,
                                         Ulvex::CKA_VENDOR_KEY_PAIR_TYPE, Ulvex::CKA_VENDOR_KEY_USAGE,
                                         Ulvex::CKA_VENDOR_KEY_INDEX, Ulvex::CKA_PUBLIC_EXPONENT,
                                         Ulvex::CKA_MODULUS_BITS, Ulvex::CKA_MODULUS, Ulvex::CKA_KEY_TYPE,
                                         Ulvex::CKA_ID, Ulvex::CKA_LABEL, Ulvex::CKA_TOKEN};
    ASSERT_EQ(items.size(), types.size());
    for (size_t i = 0; i < types.size(); ++i) EXPECT_EQ(items[i].type, types[i]) << "item " << i;
    // The explicit length is needed: built from the literal alone, the string would end at the
    // first NUL.
    EXPECT_EQ(items[0].value, std::string("\x02\0\0\0", 4));
    // The fourth field of the key pair info, 5 here, comes out as a single byte.
    EXPECT_EQ(items[4].value, "\x05");
    EXPECT_EQ(items[5].value, std::string("\x01\x00\x01", 3));
    EXPECT_EQ(items[6].value, std::string("\x00\x04\0\0", 4)) << "1024 bits";
    // 128 modulus bytes are 1024 bits, 0x400, stored low byte first as 00 04 00 00.
    EXPECT_EQ(items[8].value, std::string(4, '\0')) << "RSA";
    EXPECT_EQ(items[9].value, name);
    // The label is stored with its terminating NUL, so it counts seven bytes.
    EXPECT_EQ(items[10].value, std::string("pubkey\0", 7));
    EXPECT_EQ(items[11].value, "\x01");
}

}  // namespace
