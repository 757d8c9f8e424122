// The P11 object node: attribute reads into caller templates, value storage, certificate fields
// and storing a node on the key.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "FakeToken.h"
#include "P11ObjectNode.h"
#include "TestCert.h"

using namespace Ulvex;
using namespace ulvex_test;

namespace {
// The class is a local variable and the node is used after the return, so this relies on the node
// holding its own copy of the value. The label is 10 bytes without its terminating zero.
QBX::CSmartPtr<CP11ObjectNode> DataNode() {
    auto node = CP11ObjectNode::Create();
    unsigned long cls = CKO_DATA;
    CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, 8}, {CKA_LABEL, (void*)"0123456789", 10}};
    node->CreateFromAttr(1, 9, t, 2);
    return node;
}
}  // namespace

TEST(P11Node, GetAttributeReportsAbsentAndSmallEntriesAndFillsTheRest) {
    auto node = DataNode();
    unsigned char label[10] = {}, tiny[4] = {0xEE, 0xEE, 0xEE, 0xEE}, modifiable = 0;
    // One entry for each outcome: absent, given in the template, and filled in by default.
    CK_ATTRIBUTE t[] = {{CKA_MODULUS, nullptr, 0}, {CKA_LABEL, label, sizeof label}, {CKA_MODIFIABLE, &modifiable, 1}};
    // The status reports the absent entry, but the entries after it are still filled. A caller
    // therefore has to look at the length of each entry and not just at the status.
    EXPECT_EQ(node->GetAttribute(t, 3), P11_E_ATTRIBUTE);
    EXPECT_EQ(t[0].ulValueLen, kAttrAbsent);
    EXPECT_EQ(std::memcmp(label, "0123456789", 10), 0);
    // The template of the node did not name CKA_MODIFIABLE, so the 1 is a default. One byte is
    // written into a variable that was zeroed beforehand.
    EXPECT_EQ(modifiable, 1);

    // A value longer than the caller's room is not copied: the caller's bytes stay as they were.
    CK_ATTRIBUTE small{CKA_LABEL, tiny, sizeof tiny};
    EXPECT_EQ(node->GetAttribute(&small, 1), P11_E_BUFFER_SMALL);
    // The length is replaced by the size needed, 10, so the caller can retry with enough room.
    EXPECT_EQ(small.ulValueLen, 10u);
    EXPECT_EQ(tiny[0], 0xEE);
    EXPECT_EQ(tiny[3], 0xEE);

    // A null pointer asks for the size: the call succeeds, where a real buffer of 0 bytes would be
    // too small.
    CK_ATTRIBUTE size{CKA_LABEL, nullptr, 0};
    EXPECT_EQ(node->GetAttribute(&size, 1), 0u);
    EXPECT_EQ(size.ulValueLen, 10u);
}

TEST(P11Node, ShorterValueReusesItsBytesLongerOneMovesAndOthersSurvive) {
    auto node = DataNode();
    CK_ATTRIBUTE before;
    // Keeps the address of the value inside the node, to be compared later and not read through.
    ASSERT_TRUE(node->Lookup(CKA_LABEL, &before));
    node->SetValue(CKA_LABEL, "abcde", 5, 1);
    CK_ATTRIBUTE shorter;
    node->Lookup(CKA_LABEL, &shorter);
    // Five bytes fit where ten were, so the value is overwritten in place and its address stays
    // the same.
    EXPECT_EQ(shorter.pValue, before.pValue);
    EXPECT_EQ(shorter.ulValueLen, 5u);

    // Growing past the buffer's room compacts every value into a new buffer.
    std::string big(3000, 'x');
    node->SetValue(CKA_LABEL, big.data(), big.size(), 1);
    node->SetValue(CKA_APPLICATION, "app", 3, 1);
    EXPECT_EQ(node->GetValue(CKA_LABEL, 1).GetLength(), 3000);
    // The 99 is the fallback for an absent attribute and would show up here if the class had been
    // lost in the move.
    EXPECT_EQ(node->GetValue_ULong(CKA_CLASS, 99), CKO_DATA);
    EXPECT_EQ(std::memcmp(node->GetValue(CKA_APPLICATION, 1).GetElements(), "app", 3), 0);
    // Without replace a present value stays.
    node->SetValue(CKA_APPLICATION, "zzz", 3, 0);
    EXPECT_EQ(std::memcmp(node->GetValue(CKA_APPLICATION, 1).GetElements(), "app", 3), 0);
    // A value taken from the node itself survives the move.
    CK_ATTRIBUTE self;
    node->Lookup(CKA_LABEL, &self);
    // The source lies in the buffer that this call may replace, so the bytes must be taken over
    // before the old buffer goes. Checking the last of the 3000 bytes shows that the copy is
    // complete.
    node->SetValue(CKA_OBJECT_ID, self.pValue, self.ulValueLen, 1);
    EXPECT_EQ(node->GetValue(CKA_OBJECT_ID, 1).GetLength(), 3000);
    EXPECT_EQ(node->GetValue(CKA_OBJECT_ID, 1).GetElements()[2999], 'x');
}

TEST(P11Node, GetValueAndFind) {
    auto node = DataNode();
    unsigned char out[4];
    EXPECT_EQ(thrownStatus([&] { node->GetValue(CKA_LABEL, out, sizeof out, 1); }), P11_E_BUFFER_SMALL);
    // The last argument decides what absence means: with 1 it throws, with 0 the length comes back
    // as -1.
    EXPECT_EQ(thrownStatus([&] { node->GetValue(CKA_MODULUS, 1); }), P11_E_ATTRIBUTE);
    EXPECT_EQ(node->GetValue(CKA_MODULUS, nullptr, 0, 0), -1);

    unsigned long cls = CKO_DATA;
    CK_ATTRIBUTE match[] = {{CKA_CLASS, &cls, 8}, {CKA_LABEL, (void*)"0123456789", 10}};
    CK_ATTRIBUTE prefix[] = {{CKA_LABEL, (void*)"01234", 5}};
    EXPECT_TRUE(node->Find(match, 2));
    // An empty template sets no condition, so it matches any node.
    EXPECT_TRUE(node->Find(nullptr, 0));
    // A match needs equal length as well as equal bytes, so the first 5 of the label's 10
    // characters are not enough.
    EXPECT_FALSE(node->Find(prefix, 1));
    // Each attribute counts 16 bytes beside its value, and the values add up to 8 + 1 + 1 + 10 + 1
    // = 21. An attribute with an empty value would add just the 16.
    EXPECT_EQ(node->GetSize(), node->GetCount() * 16 + 8 + 1 + 1 + 10 + 1);  // CLASS, TOKEN, PRIVATE, LABEL, MODIFIABLE
}

TEST(P11Node, CertificateFieldsAreRebuiltFromItsValueAndNotStored) {
    const TestCert cert = MakeCert(0x4321);
    auto node = CP11ObjectNode::Create();
    unsigned long cls = CKO_CERTIFICATE;
    CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, 8}, {CKA_VALUE, (void*)cert.der.data(), cert.der.size()}};
    node->CreateFromAttr(1, 0, t, 2);
    // The template had only the class and the value, so subject and issuer must have been read out
    // of the certificate.
    EXPECT_EQ(node->GetValue(CKA_SUBJECT, 1).GetLength(), int(cert.subject.size()));
    EXPECT_EQ(std::memcmp(node->GetValue(CKA_ISSUER, 1).GetElements(), cert.issuer.data(), cert.issuer.size()), 0);

    const auto record = node->GetBytesFilter();
    for (unsigned long type : {CKA_ISSUER, CKA_SERIAL_NUMBER, CKA_SUBJECT}) {
        // Walks the record item by item, 8 bytes of type and length and then the value, and stops
        // when less than a header remains.
        for (int at = 0; at + 8 <= record.GetLength();) {
            uint32_t itemType, length;
            std::memcpy(&itemType, record.GetElements() + at, 4);
            std::memcpy(&length, record.GetElements() + at + 4, 4);
            EXPECT_NE(itemType, type);
            at += 8 + int(length);
        }
    }
    auto back = CP11ObjectNode::Create();
    // The record lacks the three fields, so finding them afterwards shows that loading derives
    // them again from the certificate's value.
    back->CreateFromTLV(1, 3, record.GetElements(), uint64_t(record.GetLength()));
    const auto serial = back->GetValue(CKA_SERIAL_NUMBER, 1);
    ASSERT_EQ(serial.GetLength(), int(cert.serial.size()));
    EXPECT_EQ(std::memcmp(serial.GetElements(), cert.serial.data(), cert.serial.size()), 0);
    EXPECT_EQ(back->GetValue(CKA_SUBJECT, 1).GetLength(), int(cert.subject.size()));
}

TEST(P11Node, WriteToTokenStoresOnceWithTheKeyMaskOfItsKeyPair) {
    FakeToken token;
    auto node = CP11ObjectNode::Create();
    unsigned long cls = CKO_PRIVATE_KEY;
    unsigned char index = 3, yes = 1;
    CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, 8}, {CKA_VENDOR_KEY_INDEX, &index, 1}, {CKA_PRIVATE, &yes, 1}};
    node->CreateFromAttr(1, 0, t, 3);
    node->WriteToToken(token);
    // Stops the test here if nothing was logged, since reading the first call would then go past
    // the end.
    ASSERT_EQ(token.calls.size(), 1u);
    // Key number 3 gives the mask 1 << 2 = 4.
    EXPECT_EQ(token.calls[0], "create mask=4");
    // The node remembers the directory number the key gave it. A non-zero number marks it as
    // stored, and a second write is refused.
    EXPECT_EQ(node->m_tokenIndex, 1u);
    EXPECT_EQ(token.store[1].flags, 1u);
    EXPECT_EQ(thrownStatus([&] { node->WriteToToken(token); }), P11_E_HANDLE_INVALID);

    // A refused store leaves the node unstored.
    auto other = CP11ObjectNode::Create();
    other->CreateFromAttr(1, 0, t, 3);
    // The second node names key 3 too, whose bit the first one has taken, so the key refuses it.
    // The status passes through unchanged, and the directory number stays 0.
    EXPECT_EQ(thrownStatus([&] { other->WriteToToken(token); }), 0xE0110004u);
    EXPECT_EQ(other->m_tokenIndex, 0u);

    node->DeleteFromToken(token);
    // The flags are 0x10001, key release and private. The pair goes first and the object after it.
    EXPECT_EQ(token.calls.back(), "delete flags=65537 index=1 mask=4");
    EXPECT_EQ(token.calls[token.calls.size() - 2], "delete pair 3");
}

TEST(P11Node, AttributeDumpShowsSecretValuesByTypeAndLengthOnly) {
    const char* root = std::getenv("ULVEX_ROOT");
    if (!root) GTEST_SKIP() << "runs under ctest, which gives the test its own root";
    const std::string path = std::string(root) + "/tmp/Ulvex_VARNO.log";
    auto readLog = [&] {
        // A log that cannot be opened reads as empty, so the test also works before the first line
        // was ever written.
        std::string text;
        if (FILE* f = std::fopen(path.c_str(), "rb")) {
            char buffer[4096];
            size_t n;
            while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
            std::fclose(f);
        }
        return text;
    };
    // The log may already hold text from earlier tests, so only what is added after this point is
    // examined.
    const size_t before = readLog().size();

    auto node = CP11ObjectNode::Create();
    unsigned long cls = CKO_PRIVATE_KEY;
    unsigned char secret[8], label[8];
    // Every buffer gets its own repeated byte, which makes its hex form easy to look for in the
    // dump.
    std::memset(secret, 0xA7, sizeof secret);
    std::memset(label, 0x5C, sizeof label);
    CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, 8}, {CKA_PRIVATE_EXPONENT, secret, 8}, {CKA_LABEL, label, 8}};
    node->CreateFromAttr(1, 0, t, 3);
    node->DebugTemplate();
    // A private data object: its value is secret too, a public one's is shown.
    unsigned long data = CKO_DATA;
    unsigned char yes = 1, no = 0, hidden[8], shown[8];
    std::memset(hidden, 0xB3, sizeof hidden);
    std::memset(shown, 0x6E, sizeof shown);
    CK_ATTRIBUTE p[] = {{CKA_CLASS, &data, 8}, {CKA_PRIVATE, &yes, 1}, {CKA_VALUE, hidden, 8}};
    // The same as the private object but for CKA_PRIVATE, so that flag alone decides whether the
    // value is shown.
    CK_ATTRIBUTE o[] = {{CKA_CLASS, &data, 8}, {CKA_PRIVATE, &no, 1}, {CKA_VALUE, shown, 8}};
    auto privateData = CP11ObjectNode::Create(), publicData = CP11ObjectNode::Create();
    privateData->CreateFromAttr(1, 0, p, 3);
    privateData->DebugTemplate();
    publicData->CreateFromAttr(1, 0, o, 3);
    publicData->DebugTemplate();

    const std::string dump = readLog().substr(before);
    // 0x123 is the type of CKA_PRIVATE_EXPONENT; the entry appears with its length of 8 and
    // without its bytes.
    EXPECT_NE(dump.find("TYPE:00000123, DATA<8>"), std::string::npos);
    EXPECT_NE(dump.find("5C"), std::string::npos);
    EXPECT_NE(dump.find("6E"), std::string::npos);
    // Both letter cases are tried, so the check does not depend on how the dump writes hex.
    for (const char* secret : {"A7", "a7", "B3", "b3"}) EXPECT_EQ(dump.find(secret), std::string::npos) << secret;
}
