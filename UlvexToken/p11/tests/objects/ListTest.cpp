// The object list over a simulated key: loading by login state, handles, search cursor, create,
// delete and the repairs after a load.
#include <gtest/gtest.h>
#include <openssl/md5.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "FakeToken.h"
#include "P11ObjectList.h"
#include "P11Record.h"
#include "TestCert.h"

using namespace Ulvex;
using namespace ulvex_test;

namespace {
// The slot forms the upper part of a stored object's handle, with the directory number in the low
// 16 bits: slot 3 and object 4 give 0x30004.
constexpr uint64_t kSlot = 3;

// A record of attributes given as (type, bytes); word types take 4 bytes.
Bytes Record(std::initializer_list<std::pair<uint32_t, Bytes>> items) {
    Bytes out;
    for (const auto& [type, value] : items) {
        const uint32_t l = uint32_t(value.size());
        // The type and the length are written low byte first, 4 bytes each, whatever the byte
        // order of the host. A class item made with Word therefore takes 8 + 4 = 12 bytes.
        const unsigned char head[8] = {uint8_t(type), uint8_t(type >> 8), uint8_t(type >> 16), uint8_t(type >> 24),
                                       uint8_t(l),    uint8_t(l >> 8),    uint8_t(l >> 16),    uint8_t(l >> 24)};
        out.insert(out.end(), head, head + 8);
        out.insert(out.end(), value.begin(), value.end());
    }
    return out;
}
Bytes Word(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

// Each test gets a fresh key and an empty list. The token is declared before the list so that it
// is destroyed after it, as the list was given its address.
struct ListFixture : ::testing::Test {
    FakeToken token;
    CP11ObjectList list;
    void SetUp() override { list.SetTokenAccess(&token); }

    // Fetches one handle per call, so the whole result depends on the cursor moving on between
    // calls. The loop ends at the first call that reports 0 handles, and an empty template matches
    // every object the list shows.
    std::vector<uint64_t> Search(std::vector<CK_ATTRIBUTE> templ = {}) {
        list.FindObjectsInit(kSlot, templ.data(), templ.size());
        std::vector<uint64_t> all;
        uint64_t h, n;
        do {
            list.FindObejcts(&h, 1, &n);
            if (n) all.push_back(h);
        } while (n);
        list.FindObjectsFinal();
        return all;
    }
    // Writes straight into the store, past CreateTokenObject, so the call log and keyMask stay
    // untouched. The CKA_PRIVATE byte follows the flags: 1 gives a private object, 2 a public one.
    void StoreData(uint32_t index, uint32_t flags, const char* label) {
        token.store[index] = {flags, Record({{CKA_CLASS, Word(CKO_DATA)},
                                             {CKA_PRIVATE, {uint8_t(flags & 1)}},
                                             {CKA_LABEL, Bytes(label, label + std::strlen(label))}})};
    }
};
}  // namespace

TEST_F(ListFixture, PrivateObjectsOnlyWhileLoggedInAndHandlesStableAcrossReloads) {
    StoreData(4, 2, "public");
    StoreData(9, 1, "private");
    EXPECT_EQ(Search(), (std::vector<uint64_t>{(kSlot << 16) | 4}));
    // The loaded kinds use the same bits as the flags: 2 means that just the public objects are
    // in, 3 that both kinds are.
    EXPECT_EQ(list.GetLoadedTypes(kSlot), 2u);

    token.LogIn(kSlot);
    auto both = Search();
    // The order of the search result is not what is tested, so it is sorted before the comparison.
    std::sort(both.begin(), both.end());
    EXPECT_EQ(both, (std::vector<uint64_t>{(kSlot << 16) | 4, (kSlot << 16) | 9}));
    // One buffered read brought the public object before the login and one the private object
    // after it.
    EXPECT_EQ(token.readCount, 2);  // the public objects were not read again
    EXPECT_EQ(list.GetLoadedTypes(kSlot), 3u);

    list.CleanCache(kSlot, 1);  // drops public objects as well
    EXPECT_EQ(list.GetCount(), 0u);
    both = Search();
    std::sort(both.begin(), both.end());
    EXPECT_EQ(both, (std::vector<uint64_t>{(kSlot << 16) | 4, (kSlot << 16) | 9}));

    // The login query answering "not logged in" drops the cached private objects, and the login
    // with them: the monitor's state set again by another process shows none of them here.
    token.loginState = 2;
    EXPECT_EQ(Search(), (std::vector<uint64_t>{(kSlot << 16) | 4}));
    token.loginState = 3;
    EXPECT_EQ(Search(), (std::vector<uint64_t>{(kSlot << 16) | 4}));
    // Setting the state and recording the login as this process's own brings the private object
    // back.
    token.LogIn(kSlot);
    EXPECT_EQ(Search().size(), 2u);
}

TEST_F(ListFixture, SlotWithoutPublicObjectsAsksTheKeyOnEverySearch) {
    // Nobody is logged in, so a query for public objects finds a total length of 0. The loaded
    // bits stay clear after such an empty answer, so an empty slot is not remembered as loaded.
    StoreData(1, 1, "private only");
    Search();
    Search();
    EXPECT_EQ(token.readCount, 0);  // size queries said nothing is stored
    EXPECT_EQ(list.GetLoadedTypes(kSlot), 0u);
}

TEST_F(ListFixture, SessionHandlesCountUpAndFindObjectsKeepsACursor) {
    unsigned long cls = CKO_DATA;
    for (int i = 0; i < 3; i++) {
        auto node = CP11ObjectNode::Create();
        CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, 8}};
        node->CreateFromAttr(kSlot, 1, t, 1);
        // Session handles have the top bit set, which keeps them apart from stored handles such as
        // 0x30004. The three nodes get 0x80000001, 0x80000002 and 0x80000003.
        EXPECT_EQ(list.Add(node), 0x80000001u + unsigned(i));
    }
    CK_ATTRIBUTE byClass{CKA_CLASS, &cls, 8};
    uint64_t handles[3], n = 0;
    // Find must return every match at once, so room for one handle with three matches is an error,
    // unlike in the cursor calls below.
    EXPECT_EQ(thrownStatus([&] { list.Find(kSlot, &byClass, 1, handles, 1); }), 0xE0110004u);
    EXPECT_EQ(list.Find(kSlot, &byClass, 1, handles, 3), 3u);

    // More matches than asked for is no error: the rest come on later calls, then none.
    list.ObjectFindInit(kSlot, &byClass, 1);
    // Three matches taken two at a time come back as 2, 1 and 0.
    list.FindObejcts(handles, 2, &n);
    EXPECT_EQ(n, 2u);
    list.FindObejcts(handles, 2, &n);
    EXPECT_EQ(n, 1u);
    list.FindObejcts(handles, 2, &n);
    EXPECT_EQ(n, 0u);
    list.FindObjectsFinal();
    // A call after the search has ended reports 0 handles and does not throw.
    list.FindObejcts(handles, 2, &n);
    EXPECT_EQ(n, 0u);
}

TEST_F(ListFixture, PublicKeyWithoutUsageGetsADerivedNameAndOneNamesObject) {
    token.LogIn(kSlot);
    Bytes modulus(128);
    for (int i = 0; i < 128; i++) modulus[i] = uint8_t(0x80 + i);
    unsigned long cls = CKO_PUBLIC_KEY;
    unsigned char yes = 1, e[3] = {1, 0, 1};
    // The order matters, because the calls below pass a shorter count of the same array: 4 entries
    // ask for a stored key, 3 leave out CKA_TOKEN and 2 leave out the exponent as well.
    CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, 8}, {CKA_MODULUS, modulus.data(), 128}, {CKA_PUBLIC_EXPONENT, e, 3},
                        {CKA_TOKEN, &yes, 1}};
    uint64_t first = 0, second = 0;
    list.CreateObject(kSlot, 0, t, 4, &first);
    list.CreateObject(kSlot, 0, t, 3, &second);
    EXPECT_EQ(first, (kSlot << 16) | 1);  // stored: handle from its directory number
    // Without CKA_TOKEN the key stays a session object, as the top bit of its handle shows.
    EXPECT_EQ(second & 0x80000000u, 0x80000000u);

    auto node = list.GetObject(first);
    unsigned char digest[16];
    // The derived container name is the MD5 of the modulus, hence 16 bytes.
    MD5(modulus.data(), modulus.size(), digest);
    const auto name = node->GetValue(CKA_VENDOR_CONTAINER_NAME, 1);
    ASSERT_EQ(name.GetLength(), 16);
    EXPECT_EQ(std::memcmp(name.GetElements(), digest, 16), 0);
    EXPECT_EQ(node->GetValue_Byte(CKA_VENDOR_KEY_USAGE, 0), 1);
    // A null buffer asks for the length only, so this shows that a one-byte key index is present,
    // not which number it holds.
    EXPECT_EQ(node->GetValue(CKA_VENDOR_KEY_INDEX, nullptr, 0, 1), 1);

    unsigned long dataClass = CKO_DATA;
    // The length of 12 counts the 11 characters and the terminating zero; a match needs the whole
    // value, so 11 would not find the object.
    CK_ATTRIBUTE names[] = {{CKA_CLASS, &dataClass, 8}, {CKA_VALUE, (void*)"ulvex-names", 12}};
    uint64_t found[4];
    // Two public keys were created above, yet there is a single names object.
    EXPECT_EQ(list.Find(kSlot, names, 2, found, 4), 1u);

    // Missing exponent: refused, nothing added.
    const size_t before = list.GetCount();
    uint64_t h;
    EXPECT_EQ(thrownStatus([&] { list.CreateObject(kSlot, 0, t, 2, &h); }), P11_E_ATTRIBUTE);
    EXPECT_EQ(list.GetCount(), before);

    // The stored record reads back with the derived name after a reload.
    list.CleanCache(kSlot, 3);
    const auto again = Search({{CKA_CLASS, &cls, 8}});
    ASSERT_EQ(again, (std::vector<uint64_t>{first}));
    EXPECT_EQ(list.GetObject(first)->GetValue(CKA_VENDOR_CONTAINER_NAME, 1).GetLength(), 16);
    EXPECT_EQ(list.Find(kSlot, names, 2, found, 4), 1u);  // rebuilt by the repair
}

TEST_F(ListFixture, OnlyCertificatesAndKeysAreCreated) {
    unsigned long data = CKO_DATA, secret = CKO_SECRET_KEY, vendor = 7;
    uint64_t h;
    // The limit is one of CreateObject alone: data objects still enter the list from the key's
    // store or through Add, as other tests here do.
    for (unsigned long* cls : {&data, &secret, &vendor}) {
        CK_ATTRIBUTE t{CKA_CLASS, cls, 8};
        EXPECT_EQ(thrownStatus([&] { list.CreateObject(kSlot, 0, &t, 1, &h); }), P11_E_ATTRIBUTE);
    }
    EXPECT_EQ(list.GetCount(), 0u);
}

TEST_F(ListFixture, CertificateTakesTheNameOfItsKeyAndAnnouncesItself) {
    const TestCert cert = MakeCert();
    unsigned long cls = CKO_CERTIFICATE;
    CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, 8}, {CKA_VALUE, (void*)cert.der.data(), cert.der.size()}};
    uint64_t h;
    list.CreateObject(kSlot, 0, t, 2, &h);
    unsigned char digest[16];
    // The name comes from the modulus inside the certificate by the same rule as for a public key,
    // so a certificate and its key end up with equal names.
    MD5(cert.modulus.data(), cert.modulus.size(), digest);
    EXPECT_EQ(std::memcmp(list.GetObject(h)->GetValue(CKA_VENDOR_CONTAINER_NAME, 1).GetElements(), digest, 16), 0);
    EXPECT_EQ(token.events, (std::vector<uint32_t>{101}));

    // The outer header is consistent, a sequence of 0x26 = 38 bytes after 2 header bytes, which
    // makes 40. The refusal must therefore come from the zero bytes inside.
    unsigned char junk[40] = {0x30, 0x26};
    CK_ATTRIBUTE bad[] = {{CKA_CLASS, &cls, 8}, {CKA_VALUE, junk, sizeof junk}};
    EXPECT_EQ(thrownStatus([&] { list.CreateObject(kSlot, 0, bad, 2, &h); }), P11_E_DATA_INVALID);
}

TEST_F(ListFixture, PrivateKeyGoesIntoTheKeyAndItsComponentsAreNotKept) {
    token.LogIn(kSlot);
    unsigned long cls = CKO_PRIVATE_KEY;
    unsigned char yes = 1;
    Bytes parts[8];
    // The position in this array is also the position in the imported block, so the offsets
    // checked below depend on this order.
    const unsigned long types[8] = {CKA_MODULUS,  CKA_PUBLIC_EXPONENT, CKA_PRIVATE_EXPONENT, CKA_PRIME_1,
                                    CKA_PRIME_2, CKA_EXPONENT_1,      CKA_EXPONENT_2,       CKA_COEFFICIENT};
    std::vector<CK_ATTRIBUTE> t = {{CKA_CLASS, &cls, 8}, {CKA_TOKEN, &yes, 1}, {CKA_PRIVATE, &yes, 1}};
    for (int i = 0; i < 8; i++) {
        // The modulus has 256 bytes and the other parts 127 down to 121, each filled with its own
        // value, so a part put in the wrong place shows by length and by content.
        parts[i].assign(i == 0 ? 256 : 128 - i, uint8_t(i + 1));
        t.push_back({types[i], parts[i].data(), parts[i].size()});
    }
    uint64_t h;
    list.CreateObject(kSlot, 0, t.data(), t.size(), &h);
    // The block is 256 bytes of header and eight fields of 256 bytes: 256 + 8 * 256 = 2304.
    ASSERT_EQ(token.lastImport.size(), 2304u);
    EXPECT_EQ(std::memcmp(token.lastImport.data(), "ME 9", 4), 0);
    uint32_t length;
    // The lengths start at offset 4 with 4 bytes each. Entry 2 is the private exponent, 128 - 2 =
    // 126 bytes long.
    std::memcpy(&length, token.lastImport.data() + 4 + 4 * 2, 4);
    EXPECT_EQ(length, 126u);
    // Field 7 is the coefficient, which starts at 2048 and is filled with 8.
    EXPECT_EQ(token.lastImport[256 + 256 * 7], 8);

    auto node = list.GetObject(h);
    EXPECT_EQ(node->GetValue_Byte(CKA_VENDOR_KEY_INDEX, 0), 1);
    // A negative result means that the attribute is absent, so even the modulus is gone from the
    // node once the pair is in the key.
    for (unsigned long type : types) EXPECT_LT(node->GetValue(type, nullptr, 0, 0), 0) << std::hex << type;
    // Searching back from position 0 is a test for the start of the string. As the last call, the
    // object is stored after the import, which supplies the key number for its mask.
    EXPECT_EQ(token.calls.back().rfind("create mask=1", 0), 0u);
    // Nothing of the key is in the stored record.
    const Bytes& stored = token.store.begin()->second.record;
    EXPECT_EQ(std::search(stored.begin(), stored.end(), parts[2].begin(), parts[2].end()), stored.end());

    // Deleting it removes the key pair, then the object with the key number released.
    list.DeleteObject(h);
    EXPECT_EQ(token.calls[token.calls.size() - 2], "delete pair 1");
    // 65537 is 0x10001: bit 16 releases the key number and bit 0 marks the private object. The
    // mask 1 belongs to key 1.
    EXPECT_EQ(token.calls.back(), "delete flags=65537 index=1 mask=1");
    EXPECT_EQ(token.keyMask, 0u);
    EXPECT_EQ(thrownStatus([&] { list.GetObject(h); }), P11_E_HANDLE_INVALID);
}

TEST_F(ListFixture, KeyPairMaterialIsRecoveredFromTheKeyAfterALoad) {
    token.LogIn(kSlot);
    Bytes modulus(256, 0xC3);  // a 2048-bit modulus is read whole
    token.keyPairs[2] = modulus;
    // Neither record holds a modulus, just the number of the pair, so the modulus checked below
    // can only have come from the export.
    token.store[1] = {2, Record({{CKA_CLASS, Word(CKO_PUBLIC_KEY)}, {CKA_VENDOR_KEY_INDEX, {2}}})};
    token.store[2] = {1, Record({{CKA_CLASS, Word(CKO_PRIVATE_KEY)}, {CKA_PRIVATE, {1}}, {CKA_VENDOR_KEY_INDEX, {2}}})};
    EXPECT_EQ(Search().size(), 2u);
    for (uint64_t index : {1, 2}) {
        const auto value = list.GetObject((kSlot << 16) | index)->GetValue(CKA_MODULUS, 1);
        ASSERT_EQ(value.GetLength(), 256);
        EXPECT_EQ(std::memcmp(value.GetElements(), modulus.data(), 256), 0);
    }
    // The private key took the material from its public key: one export only.
    EXPECT_EQ(std::count(token.calls.begin(), token.calls.end(), "export 2"), 1);

    // A key that answers something other than a public-key block fails the load.
    list.CleanCache(0, 3);
    token.exportMagic = "ME 4";
    EXPECT_EQ(thrownStatus([&] { Search(); }), 0xE0110002u);
}

TEST_F(ListFixture, MalformedStoredRecordFailsTheLoad) {
    // A class item that claims 9 bytes of value and has one. The load fails as a whole and leaves
    // no kind marked as loaded.
    token.store[1] = {2, Bytes{0, 0, 0, 0, 9, 0, 0, 0, 2}};
    EXPECT_EQ(thrownStatus([&] { Search(); }), P11_E_RECORD);
    EXPECT_EQ(list.GetLoadedTypes(kSlot), 0u);
}

TEST_F(ListFixture, CleaningTheCacheWhileOtherThreadsSearchIsSafe) {
    token.LogIn(kSlot);
    // Odd numbers become private and even ones public, ten of each.
    for (uint32_t i = 1; i <= 20; i++) StoreData(i, i % 2 ? 1 : 2, "object");
    std::atomic<bool> stop{false};
    std::thread cleaner([&] {
        while (!stop) list.CleanCache(kSlot, 3);
    });
    unsigned long cls = CKO_DATA;
    for (int i = 0; i < 300; i++) {
        CK_ATTRIBUTE t{CKA_CLASS, &cls, 8};
        uint64_t handles[32], n = 0;
        list.FindObjectsInit(kSlot, &t, 1);
        list.FindObejcts(handles, 32, &n);
        list.FindObjectsFinal();
        // The cleaner may empty the cache between any two calls, so only the upper limit and the
        // slot of each handle are certain. An expectation that carries on is needed here: leaving
        // the test before the join would destroy a running thread object and end the process.
        EXPECT_LE(n, 20u);
        for (uint64_t k = 0; k < n; k++) EXPECT_EQ(handles[k] >> 16, kSlot);
    }
    // This has to come before the join, as the cleaner's loop ends on nothing else.
    stop = true;
    cleaner.join();
}

TEST_F(ListFixture, StoreLargerThanTheUsualLoadBufferIsReadWhole) {
    const std::string big(30000, 'L');
    // Each record is 12 + 9 + 30008 = 30029 bytes, and with 8 bytes of entry header the three make
    // 90111.
    for (uint32_t i = 1; i <= 3; i++) StoreData(i, 2, big.c_str());  // 90 KB of records
    EXPECT_EQ(Search().size(), 3u);
    EXPECT_EQ(list.GetObject((kSlot << 16) | 3)->GetValue(CKA_LABEL, 1).GetLength(), 30000);
}

TEST_F(ListFixture, SelectiveRemovalBySessionOwnerAndByKind) {
    StoreData(1, 2, "stored public");
    Search();
    unsigned long cls = CKO_DATA;
    unsigned char yes = 1;
    // Adds one private session object for each owner, so with the stored public one the list
    // starts at 3.
    for (uint64_t owner : {1, 2}) {
        auto node = CP11ObjectNode::Create();
        CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, 8}, {CKA_PRIVATE, &yes, 1}};
        node->CreateFromAttr(kSlot, owner, t, 2);
        list.Add(node);
    }
    list.Remove(kSlot, 1, 0x10000);  // the sessions of owner 1
    EXPECT_EQ(list.GetCount(), 2u);
    list.Remove(kSlot, 0, 0x20000 | 1);  // stored private objects: none, the session one stays
    EXPECT_EQ(list.GetCount(), 2u);
    list.Remove(kSlot + 1, 0, 3);  // another slot
    EXPECT_EQ(list.GetCount(), 2u);
    // Owner 0 stands for all owners, so the object of owner 2 goes although it was not named.
    list.Remove(kSlot, 0, 0x10000);  // every session object
    EXPECT_EQ(list.GetCount(), 1u);
    // With neither of the high bits the call reaches the stored public object, the last one left.
    list.Remove(kSlot, 0, 2);
    EXPECT_EQ(list.GetCount(), 0u);
}
