// A key pulled, plugged again or replaced under the same slot id, seen through the installed
// PKCS#11 module and token library on the test stack; and many token-library clients at once.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Provision.h"
#include "Stack.h"

namespace {

using ulvex::test::KeyAlgorithm;
using ulvex::test::PluggedKey;

ulvex::test::Stack* g_stack = nullptr;

// The serial tells keys apart, so a test can bring back the same key or plug a different one.
keysim::bus::KeySpec Serial(const char* serial) {
    keysim::bus::KeySpec spec;
    spec.serial = serial;
    return spec;
}

// One stack serves the whole suite, so each test has to leave it without sessions or keys. The
// function list is fetched again for each test.
struct PulledKey : ::testing::Test {
    static void SetUpTestSuite() { g_stack = new ulvex::test::Stack(); }
    static void TearDownTestSuite() {
        delete g_stack;
        g_stack = nullptr;
    }
    void SetUp() override { p11 = g_stack->p11(); }
    void TearDown() override {
        // The results are ignored, since a test may already have pulled the key or lost its
        // sessions.
        for (CK_SLOT_ID s : {1ul, 2ul}) p11->C_CloseAllSessions(s);
        EXPECT_TRUE(g_stack->unplugAll());
    }
    CK_SESSION_HANDLE Open(CK_SLOT_ID slot) {
        CK_SESSION_HANDLE h = 0;
        EXPECT_EQ(p11->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &h), CKR_OK);
        return h;
    }
    // The length 8 leaves out the terminating zero of the array. A failed ASSERT here leaves only
    // this helper, not the calling test.
    void Login(CK_SESSION_HANDLE h) {
        CK_UTF8CHAR pin[] = "12345678";
        ASSERT_EQ(p11->C_Login(h, CKU_USER, pin, 8), CKR_OK);
    }
    // Attribute 0x0 is the object class, and the template points at the by-value parameter, which
    // lives until the search ends. Handles are fetched one at a time, and the limit of 50 stops a
    // search that never runs dry. The final call closes the search, as a session can hold only
    // one.
    std::vector<CK_OBJECT_HANDLE> FindClass(CK_SESSION_HANDLE h, CK_ULONG cls) {
        CK_ATTRIBUTE t{0x0, &cls, sizeof cls};
        std::vector<CK_OBJECT_HANDLE> all;
        EXPECT_EQ(p11->C_FindObjectsInit(h, &t, 1), CKR_OK);
        CK_OBJECT_HANDLE one = 0;
        CK_ULONG n = 0;
        while (p11->C_FindObjects(h, &one, 1, &n) == CKR_OK && n == 1 && all.size() < 50) all.push_back(one);
        EXPECT_EQ(p11->C_FindObjectsFinal(h), CKR_OK);
        return all;
    }
    // The template holds just the class, because callers look only at how the session answers, not
    // at the object.
    CK_RV CreateCertificate(CK_SESSION_HANDLE h) {
        CK_ULONG cls = 1;  // CKO_CERTIFICATE, as a session object
        CK_ATTRIBUTE t{0x0, &cls, sizeof cls};
        CK_OBJECT_HANDLE o = 0;
        return p11->C_CreateObject(h, &t, 1, &o);
    }
    CK_FUNCTION_LIST_EX* p11 = nullptr;
};

TEST_F(PulledKey, SignAndCreateAnswerDeviceRemovedThenTheSessionIsGone) {
    PluggedKey key = g_stack->plug(Serial("HVRPULLED0000001"));
    ASSERT_NE(key.slot, 0u);
    ulvex::test::provision(*g_stack, key, KeyAlgorithm::Rsa2048);
    // Both sessions are opened before the pull: one will have a signature under way, the other
    // stays idle until the key is back. One login is enough, as PKCS #11 shares it among an
    // application's sessions with a token.
    const CK_SESSION_HANDLE signing = Open(key.slot), creating = Open(key.slot);
    Login(signing);
    const auto keys = FindClass(signing, 3);  // CKO_PRIVATE_KEY
    ASSERT_EQ(keys.size(), 1u);
    CK_MECHANISM sha256Rsa{0x40, nullptr, 0};  // CKM_SHA256_RSA_PKCS
    // Started while the key is still present, so that C_Sign later fails because of the removal
    // and not for want of an initialised operation.
    ASSERT_EQ(p11->C_SignInit(signing, &sha256Rsa, keys[0]), CKR_OK);

    ASSERT_TRUE(g_stack->unplug(key));
    unsigned char data[] = "to be signed", signature[512];
    CK_ULONG length = sizeof signature;
    // The first call after the pull reports the removal and the session goes with it, so the same
    // call repeated finds no such handle.
    EXPECT_EQ(p11->C_Sign(signing, data, sizeof data, signature, &length), CKR_DEVICE_REMOVED);
    EXPECT_EQ(p11->C_Sign(signing, data, sizeof data, signature, &length), CKR_SESSION_HANDLE_INVALID);

    // A session kept across the key's return belongs to the key that left, not to this plug.
    const PluggedKey back = g_stack->plug(Serial("HVRPULLED0000001"));
    // The slot id has to be the same again, or the old session would not be tested against a key
    // that now answers under its slot.
    ASSERT_EQ(back.slot, key.slot);
    EXPECT_EQ(CreateCertificate(creating), CKR_DEVICE_REMOVED);
    EXPECT_EQ(CreateCertificate(creating), CKR_SESSION_HANDLE_INVALID);
}

TEST_F(PulledKey, AnotherKeyUnderTheSameSlotShowsNoneOfTheOldKeysObjects) {
    PluggedKey first = g_stack->plug(Serial("HVRFIRST00000001"));
    ASSERT_NE(first.slot, 0u);
    ulvex::test::provision(*g_stack, first, KeyAlgorithm::Rsa2048);
    const CK_SESSION_HANDLE a = Open(first.slot);
    ASSERT_EQ(FindClass(a, 1).size(), 1u);  // its certificate, now cached by the token library
    ASSERT_TRUE(g_stack->unplug(first));

    const PluggedKey second = g_stack->plug(Serial("HVRSECOND0000001"));
    // Both keys must share the slot id, otherwise objects remembered for the first key could not
    // show up under the second.
    ASSERT_EQ(second.slot, first.slot);
    const CK_SESSION_HANDLE b = Open(second.slot);
    EXPECT_TRUE(FindClass(b, 1).empty());
    EXPECT_TRUE(FindClass(b, 3).empty());
}

// Clients that connect all at once, as the token library does, are all answered: a full backlog
// is waited out, never reported as a missing key.
TEST_F(PulledKey, ThreeHundredClientsAtOnceAllGetTheirSlots) {
    const PluggedKey key = g_stack->plug();
    ASSERT_NE(key.slot, 0u);
    using GetSlotList = uint32_t(uint8_t, uint64_t*, uint64_t*);
    GetSlotList* getSlots = g_stack->fn<GetSlotList>("libJ6Token_VARNO.so", "P11_TOKEN_GetSlotList");
    constexpr int kClients = 300;
    // The threads spin on start until all have been created, so their requests fall together
    // instead of being spread over thread creation.
    std::atomic<int> answered{0}, start{0};
    // Each thread writes only its own element and the vector is read after the joins, so no lock
    // is needed. The preset value is not 0, so an element left unwritten cannot pass for success.
    std::vector<uint32_t> results(kClients, 0xFFFFFFFF);
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i)
        clients.emplace_back([&, i] {
            while (!start.load()) std::this_thread::yield();
            // On entry count is the room in slots, on return the number of slots found.
            uint64_t slots[10] = {}, count = 10;
            results[size_t(i)] = getSlots(0, slots, &count);
            // A client counts as answered only with code 0, exactly one slot, and that slot being
            // the plugged key's.
            if (results[size_t(i)] == 0 && count == 1 && slots[0] == key.slot) ++answered;
        });
    start = 1;
    for (auto& t : clients) t.join();
    EXPECT_EQ(answered.load(), kClients);
    for (uint32_t r : results) EXPECT_NE(r, 0x8010002Eu) << "no client may be told that no key is there";
}

}  // namespace
