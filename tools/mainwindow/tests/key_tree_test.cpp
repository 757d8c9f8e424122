// The main window's tree from a list of keys: every key listed, certificates found again by slot
// and index, unreadable and missing certificates passed over; the change-PIN mode of a key.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstring>

#include "KeyTree.h"
#include "TestCa.h"
#include "TreeNodeData.h"

namespace {

using namespace UlvexTools;

// A DER certificate with this common name, issued by a CA of this run.
std::vector<unsigned char> Cert(const char* cn) {
    static const ulvex::test::TestCa ca;
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    std::vector<unsigned char> der = ca.issue(key, cn, 7);
    EVP_PKEY_free(key);
    return der;
}

KeyEntry Key(uint32_t slot, const char* serial, const char* label) {
    KeyEntry k;
    k.slot = slot;
    std::memcpy(k.config.serialCopy, serial, std::strlen(serial));
    std::memcpy(k.config.label, label, std::strlen(label));
    return k;
}

QString NameOf(const TreeNode::Ptr& node) { return static_cast<const SimpleNodeData&>(*node->nodeData()).name(); }

TEST(KeyTree, EveryKeyIsListedAndCertificatesAreFoundAgainBySlotAndIndex) {
    KeyEntry first = Key(3, "", "");  // empty serial and label: still listed
    KeyEntry second = Key(9, "HVR0000000000002", "Bank key");
    second.certs = {
        {1, "c1", 2, 1, 1, Cert("Alice")},
        {2, "c2", 1, 1, 1, {0x30, 0x03, 0x02, 0x01}},  // not a certificate
        {3, "c3", 1, 1, 0, {}},                        // a key pair without one
        {4, "c4", 2, 2, 1, Cert("张三")},
    };
    const KeySnapshot keys = {first, second};
    auto root = SimpleTreeNode::treeFromDictionary({});
    FillKeyTree(*root, keys);

    ASSERT_EQ(root->numberOfChildren(), 2u);
    EXPECT_EQ(NameOf(root->childAtIndex(0)), "SN:  LABEL:");
    EXPECT_EQ(NameOf(root->childAtIndex(1)), "SN:HVR0000000000002  LABEL:Bank key");
    const TreeNode::Ptr key = root->childAtIndex(1);
    ASSERT_EQ(key->numberOfChildren(), 2u) << "the unreadable entry hides nothing after it";
    EXPECT_EQ(NameOf(key->childAtIndex(0)), "Alice");
    EXPECT_EQ(NameOf(key->childAtIndex(1)), QString::fromUtf8("张三"));
    const CertEntry* found = CertOfLeaf(keys, *key->childAtIndex(1));
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->name, "c4");
    EXPECT_EQ(CertField(found->der, "CertSubject"), QString::fromUtf8("张三"));
        EXPECT_TRUE(CertField({1, 2, 3}, "CertSubject").isEmpty());

    // Filling again replaces the nodes; a leaf of a key that left finds nothing.
    const TreeNode::Ptr stale = key->childAtIndex(0);
    FillKeyTree(*root, {first});
    EXPECT_EQ(root->numberOfChildren(), 1u);
    EXPECT_EQ(CertOfLeaf({first}, *stale), nullptr);
}

TEST(KeyTree, ChangePinModeOfAKey) {
    const struct {
        uint8_t triesLeft;
        bool firstPinNotSet;
        ChangePinMode mode;
    } cases[] = {{6, true, ChangePinMode::Set},
                 {6, false, ChangePinMode::Change},
                 {0, true, ChangePinMode::Change},  // blocked: nothing to set
                 {1, true, ChangePinMode::Set}};
    for (const auto& c : cases) {
        KeyEntry k = Key(1, "S", "L");
        k.config.userPinInfo[2] = c.triesLeft;
        k.config.pinFlags = c.firstPinNotSet ? 0x80000u : 0x7u;
        EXPECT_EQ(ChangePinModeOf(k), c.mode) << int(c.triesLeft) << " " << c.firstPinNotSet;
    }
}

}  // namespace
