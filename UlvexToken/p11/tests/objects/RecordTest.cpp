// The stored P11 object record: a hand-built record of the documented layout, round trips, and
// records that claim more than they hold.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "P11ObjectNode.h"
#include "Thrown.h"

using namespace Ulvex;
using ulvex::test::thrownStatus;

namespace {
// Builds one item, with type and length low byte first. A negative claim means the true length;
// any other is written as given while the value stays the same, which makes an item that lies
// about itself. The claim has 64 bits so that 0xFFFFFFFE stays positive.
std::vector<unsigned char> Item(uint32_t type, std::vector<unsigned char> value, int64_t claimed = -1) {
    const uint32_t l = claimed < 0 ? uint32_t(value.size()) : uint32_t(claimed);
    std::vector<unsigned char> out = {uint8_t(type), uint8_t(type >> 8), uint8_t(type >> 16), uint8_t(type >> 24),
                                      uint8_t(l),    uint8_t(l >> 8),    uint8_t(l >> 16),    uint8_t(l >> 24)};
    out.insert(out.end(), value.begin(), value.end());
    return out;
}
// A record is nothing but its items end to end, with no count or total length in front, so joining
// them is enough.
std::vector<unsigned char> Cat(std::initializer_list<std::vector<unsigned char>> parts) {
    std::vector<unsigned char> out;
    for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
}  // namespace

TEST(P11Record, OneClassItemGivesAPublicKeyWithItsDefaults) {
    auto node = CP11ObjectNode::Create();
    const auto record = Item(CKA_CLASS, {2, 0, 0, 0});
    node->CreateFromTLV(1, 5, record.data(), record.size());
    EXPECT_EQ(node->GetClass(), CKO_PUBLIC_KEY);
    // One stored item becomes 16 attributes; the other 15 are defaults of the class.
    EXPECT_EQ(node->GetCount(), 16u);
    // The fallback is 0, so the 1 shows that the default is really present in the node.
    EXPECT_EQ(node->GetValue_Byte(CKA_VERIFY, 0), 1);
    // The second argument, the directory number, marks the node as already stored.
    EXPECT_EQ(node->m_tokenIndex, 5u);
}

TEST(P11Record, HandBuiltRecordReadsAttributeForAttribute) {
    // A private key with a label, key type RSA stored in 4 bytes, modulus bits and a vendor key index.
    const auto record = Cat({Item(CKA_CLASS, {3, 0, 0, 0}), Item(CKA_LABEL, {'k', 'e', 'y'}),
                             Item(CKA_KEY_TYPE, {0, 0, 0, 0}), Item(CKA_MODULUS_BITS, {0x00, 0x08, 0, 0}),
                             Item(CKA_PRIVATE, {1}), Item(CKA_VENDOR_KEY_INDEX, {3}),
                             Item(CKA_VENDOR_CONTAINER_NAME, {'c', '1'})});
    auto node = CP11ObjectNode::Create();
    node->CreateFromTLV(2, 7, record.data(), record.size());
    EXPECT_EQ(node->GetClass(), CKO_PRIVATE_KEY);
    // The bytes 00 08 00 00 are 0x0800 with the low byte first, which is 2048.
    EXPECT_EQ(node->GetValue_ULong(CKA_MODULUS_BITS, 0), 2048u);
    EXPECT_EQ(node->GetValue(CKA_MODULUS_BITS, nullptr, 0, 1), 8);  // widened to 8 bytes
    EXPECT_EQ(node->GetValue(CKA_LABEL, 1).GetLength(), 3);
    EXPECT_EQ(node->IsPrivate(), 1);
    EXPECT_EQ(node->GetValue_Byte(CKA_VENDOR_KEY_INDEX, 0), 3);
    // The three beyond the defaults are the modulus bits, the key index and the container name.
    EXPECT_EQ(node->GetCount(), 23u);  // 20 defaults (LABEL, PRIVATE, KEY_TYPE among them) + 3
}

TEST(P11Record, WrittenRecordReadsBackTheSameAttributes) {
    auto node = CP11ObjectNode::Create();
    unsigned long cls = CKO_PUBLIC_KEY, bits = 1024;
    unsigned char yes = 1, label[20] = "a public key label", modulus[128];
    // The factor 7 is odd, so the 128 bytes all differ even where they wrap, and a shifted or cut
    // modulus cannot pass for the right one.
    for (int i = 0; i < 128; i++) modulus[i] = uint8_t(i * 7 + 1);
    CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, 8},       {CKA_TOKEN, &yes, 1},           {CKA_LABEL, label, 18},
                        {CKA_MODULUS, modulus, 128}, {CKA_MODULUS_BITS, &bits, 8}, {CKA_ENCRYPT, &yes, 1}};
    node->CreateFromAttr(1, 0, t, 6);
    const auto record = node->GetBytesFilter();
    // Defaults are left out (ENCRYPT true is the default), the 4-byte attributes take 12 bytes.
    EXPECT_EQ(record.GetLength(), 12 + 9 + (8 + 18) + (8 + 128) + 12);

    auto back = CP11ObjectNode::Create();
    back->CreateFromTLV(1, 1, record.GetElements(), uint64_t(record.GetLength()));
    // Equal counts show that the defaults left out of the record are put back on loading.
    EXPECT_EQ(back->GetCount(), node->GetCount());
    node->ForEach([&](const CK_ATTRIBUTE& a) {
        // The extra byte keeps the pointer from being null for an empty value, as a null pointer
        // would only ask for the size.
        std::vector<unsigned char> v(a.ulValueLen + 1);
        CK_ATTRIBUTE q{a.type, v.data(), v.size()};
        ASSERT_EQ(back->GetAttribute(&q, 1), 0u) << std::hex << a.type;
        ASSERT_EQ(q.ulValueLen, a.ulValueLen) << std::hex << a.type;
        // An empty value may come with a null pointer, which must not be handed to memcmp.
        if (a.ulValueLen) {
            EXPECT_EQ(std::memcmp(v.data(), a.pValue, a.ulValueLen), 0) << std::hex << a.type;
        }
    });
}

TEST(P11Record, ModulusOfAKeyPairOnTheKeyIsNotStored) {
    auto node = CP11ObjectNode::Create();
    unsigned long cls = CKO_PUBLIC_KEY;
    unsigned char index = 2, modulus[64] = {1};
    CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, 8}, {CKA_VENDOR_KEY_INDEX, &index, 1}, {CKA_MODULUS, modulus, 64}};
    // The key index is what makes the difference: the test above has none and its modulus is
    // written out, here the modulus can be had from the pair on the key.
    node->CreateFromAttr(1, 0, t, 3);
    const auto record = node->GetBytesFilter();
    auto back = CP11ObjectNode::Create();
    back->CreateFromTLV(1, 1, record.GetElements(), uint64_t(record.GetLength()));
    // The node is read back without a key at hand, so nothing could fill in the modulus and its
    // absence shows what the record holds.
    EXPECT_LT(back->GetValue(CKA_MODULUS, nullptr, 0, 0), 0);
    EXPECT_EQ(back->GetValue_Byte(CKA_VENDOR_KEY_INDEX, 0), 2);
}

TEST(P11Record, MalformedRecordsAreRefused) {
    const auto good = Item(CKA_CLASS, {2, 0, 0, 0});
    // Each record starts with a valid class item, so the refusal must come from what follows. A
    // length of 0xFFFFFFFE plus the 8 header bytes would wrap to 6 in 32 bits, and the 1 and 7
    // stray bytes are too short for a header.
    struct Case {
        const char* what;
        std::vector<unsigned char> record;
    } cases[] = {
        {"last item claims more than remains", Cat({good, Item(CKA_LABEL, {'a', 'b'}, 3)})},
        {"claims 4 GiB", Cat({good, Item(CKA_LABEL, {'a'}, 0xFFFFFFFE)})},
        {"one stray byte", Cat({good, {0x03}})},
        {"seven stray bytes", Cat({good, {3, 0, 0, 0, 1, 0, 0}})},
    };
    for (const auto& c : cases) {
        auto node = CP11ObjectNode::Create();
        EXPECT_EQ(thrownStatus([&] { node->CreateFromTLV(1, 1, c.record.data(), c.record.size()); }), P11_E_RECORD) << c.what;
    }
    auto node = CP11ObjectNode::Create();
    // The layout is sound but the class is missing, so the status is the one for attributes and
    // not the one for broken records. Class 5 below is refused in the same way.
    const auto noClass = Item(CKA_LABEL, {'x'});
    EXPECT_EQ(thrownStatus([&] { node->CreateFromTLV(1, 1, noClass.data(), noClass.size()); }), P11_E_ATTRIBUTE);
    auto node2 = CP11ObjectNode::Create();
    const auto vendorClass = Item(CKA_CLASS, {5, 0, 0, 0});
    EXPECT_EQ(thrownStatus([&] { node2->CreateFromTLV(1, 1, vendorClass.data(), vendorClass.size()); }), P11_E_ATTRIBUTE);
}

TEST(P11Record, ShortWordValueReadsAsZero) {
    // A certificate whose type has 2 bytes where a word takes 4. Padded with zeros it would read
    // as 0x0909 = 2313.
    const auto record = Cat({Item(CKA_CLASS, {1, 0, 0, 0}), Item(CKA_CERTIFICATE_TYPE, {9, 9})});
    auto node = CP11ObjectNode::Create();
    node->CreateFromTLV(1, 1, record.data(), record.size());
    // The fallback is 7, so a result of 0 shows that the attribute is present with the value zero
    // and not absent.
    EXPECT_EQ(node->GetValue_ULong(CKA_CERTIFICATE_TYPE, 7), 0u);
}
