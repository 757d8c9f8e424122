// The token manager on simulated keys: the keys and their enrolled certificates listed without a
// login, containers of both usages and damaged ones, a key replaced under the same slot id.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "ModelStack.h"

#include "CUlvexTokenManager.h"
#include "token/P11Token.h"

namespace {

using toolse2e::stack;
using ulvex::test::KeyAlgorithm;
using ulvex::test::PluggedKey;
using UlvexTools::CUlvexCertItem;
using UlvexTools::CUlvexTokenItem;
using UlvexTools::CUlvexTokenManager;

// Just the serial is set and the rest of the spec keeps its defaults, so the keys a test plugs
// this way differ, as far as the test decides, by serial alone.
keysim::bus::KeySpec Serial(const char* serial) {
    keysim::bus::KeySpec spec;
    spec.serial = serial;
    return spec;
}

struct TokenManager : ::testing::Test {
    // Runs after each test, also one that stopped at an ASSERT, so no key stays plugged for the
    // next; NoKeyEmptiesTheList counts on that.
    void TearDown() override { EXPECT_TRUE(stack().unplugAll()); }

    // The entries of an item for one container, in index order.
    static std::vector<const CUlvexCertItem*> Entries(const CUlvexTokenItem* item, const std::string& container) {
        // Indexes run from 1 up to and including GetCertNum, and a null entry is skipped. The
        // pointers belong to the item, so they may be used only until a load replaces it.
        std::vector<const CUlvexCertItem*> out;
        for (uint32_t i = 1; i <= item->GetCertNum(); ++i)
            if (const CUlvexCertItem* e = item->GetCertItem(i); e && container == e->m_szName) out.push_back(e);
        return out;
    }
    static uint32_t IndexOf(const CUlvexTokenItem* item, const CUlvexCertItem* entry) {
        // Entries are matched by address, not by content. A result of 0 can't be mistaken for a
        // position, because indexes start at 1.
        for (uint32_t i = 1; i <= item->GetCertNum(); ++i)
            if (item->GetCertItem(i) == entry) return i;
        return 0;
    }
    static void ExpectEnrolled(const CUlvexCertItem* e, const ulvex::test::ProvisionedKey& p) {
        // An ASSERT in a helper leaves just the helper: a null entry is recorded as a failure and
        // not read, but the calling test goes on.
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(std::string(e->m_name), p.container);
        EXPECT_EQ(e->m_usage, 2u);
        EXPECT_EQ(e->m_valid, 1);
        EXPECT_EQ(e->m_cert, p.certificate);
        EXPECT_EQ(e->m_certLen, p.certificate.size());
        EXPECT_EQ(e->m_pub, p.publicKey);
        EXPECT_EQ(e->m_algorithm, p.algorithm == KeyAlgorithm::Sm2 ? 2u : 1u);
        EXPECT_EQ(e->m_keyIndex, p.keyIndex);
        EXPECT_EQ(e->m_pairType, 1u);
        EXPECT_TRUE(toolse2e::IssuedByTestCa(e->m_cert, p.caCertificatePem));
    }
};

TEST_F(TokenManager, ListsEveryKeyAndItsEnrolledCertificateWithoutALogin) {
    const PluggedKey rsaKey = stack().plug(Serial("HVRTOOLSRSA00001"));
    const PluggedKey sm2Key = stack().plug(Serial("HVRTOOLSSM200001"));
    ASSERT_NE(rsaKey.slot, 0u);
    ASSERT_NE(sm2Key.slot, 0u);
    const auto rsa = ulvex::test::provision(stack(), rsaKey, KeyAlgorithm::Rsa2048);
    const auto sm2 = ulvex::test::provision(stack(), sm2Key, KeyAlgorithm::Sm2);

    CUlvexTokenManager manager;
    UlvexTools::CUlvexTokenList* list = manager.LoadTokenList_QELB();
    ASSERT_EQ(list->GetCount(), 2u);
    size_t visited = 0;
    // First and Next take no position, so the list itself holds the cursor and two walks over it
    // must not be interleaved. The walk has to agree with GetCount.
    for (CUlvexTokenItem* item = list->First(); item; item = list->Next()) ++visited;
    EXPECT_EQ(visited, 2u);

    for (const auto& [key, p] : {std::pair{rsaKey, rsa}, std::pair{sm2Key, sm2}}) {
        // Non-zero is the wanted answer: neither provisioning nor the load has left the slot
        // logged in.
        EXPECT_NE(P11_TOKEN_CheckOwnLogin(key.slot), 0u) << "the listing needs no login";
        const CUlvexTokenItem* item = manager.LookupTokenItem(key.slot);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->GetSlotID(), key.slot);
        EXPECT_EQ(std::string(item->GetTokenInfo()->GetSerialNum()), key.info.serial);
        ASSERT_EQ(item->GetCertNum(), 1u);
        ExpectEnrolled(item->GetCertItem(1), p);
        EXPECT_EQ(item->GetTokenInfo()->needClear, 0);
    }

    // Adding a listed slot keeps its item; reloading it replaces the item; the configuration
    // is read again in place.
    CUlvexTokenItem* before = manager.LookupTokenItem(rsaKey.slot);
    manager.AddTokenList_QELB(rsaKey.slot);
    EXPECT_EQ(manager.LookupTokenItem(rsaKey.slot), before);
    // The serial is 16 characters long. Wiping that many bytes keeps the serial check below from
    // passing on what the first load left in the copy.
    std::memset(before->GetTokenInfo()->serialCopy, 0, 16);
    EXPECT_EQ(manager.LoadTokenInfo(before), 0u);
    EXPECT_EQ(std::string(before->GetTokenInfo()->GetSerialNum()), rsaKey.info.serial);
    EXPECT_EQ(before->GetCertNum(), 1u);
    EXPECT_EQ(manager.LoadTokenInfo(nullptr), 0xE011FFFFu);
    // This reload replaces the item, so the pointer in before must not be used from here on; the
    // checks look the slot up again.
    manager.LoadTokenListWithSlotID_QELB(rsaKey.slot);
    ASSERT_NE(manager.LookupTokenItem(rsaKey.slot), nullptr);
    ExpectEnrolled(manager.LookupTokenItem(rsaKey.slot)->GetCertItem(1), rsa);
    // Slot 0 names no key, and asking for it leaves both entries alone. The list pointer from the
    // first load is still used here: reloads replace items, not the list.
    manager.LoadTokenListWithSlotID_QELB(0);
    EXPECT_EQ(list->GetCount(), 2u);

    // Removal takes the slot out of the list and nothing off the key, which is still plugged in,
    // so adding the slot again brings back the same certificate.
    EXPECT_EQ(manager.RemoveTokenList(sm2Key.slot)->GetCount(), 1u);
    EXPECT_EQ(manager.LookupTokenItem(sm2Key.slot), nullptr);
    manager.AddTokenList_QELB(sm2Key.slot);
    ASSERT_NE(manager.LookupTokenItem(sm2Key.slot), nullptr);
    ExpectEnrolled(manager.LookupTokenItem(sm2Key.slot)->GetCertItem(1), sm2);
}

TEST_F(TokenManager, BothUsagesAndADamagedContainerAreEntriesInOrder) {
    const PluggedKey key = stack().plug();
    ASSERT_NE(key.slot, 0u);
    const auto whole = ulvex::test::provision(stack(), key, KeyAlgorithm::Rsa2048);
    const auto damaged = ulvex::test::provision(stack(), key, KeyAlgorithm::Rsa2048);
    // Declared ahead of the manager and kept to the end of the test, so it spans both loads.
    toolse2e::Owner owner(key.slot);
    // The damaged container lost its certificate; the whole one gains an exchange pair beside
    // its signing pair. The new pair is private to the login, so the loads run logged in.
    ASSERT_EQ(owner.p11().DeleteCert(toolse2e::Name(damaged.container), 2), CKR_OK);
    // The size differs from the enrolled 2048-bit pair on purpose: 1024 / 8 gives the 128 bytes
    // expected below, where the signing pair's modulus has 256.
    ASSERT_EQ(owner.p11().GenerateKeyPair(toolse2e::Name(whole.container), 1, 1024, nullptr, nullptr), CKR_OK);

    CUlvexTokenManager manager;
    // The first pass adds a slot that isn't listed yet and the second reloads it. Both must give
    // the same result; a reload that appended to the old entries would count 6 instead of 3.
    for (int load = 0; load < 2; ++load) {
        if (load == 0)
            manager.AddTokenList_QELB(key.slot);
        else
            manager.LoadTokenListWithSlotID_QELB(key.slot);
        const CUlvexTokenItem* item = manager.LookupTokenItem(key.slot);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->GetCertNum(), 3u) << "renumbered from 1 on every load";
        // Of the three entries, the exchange pair and the damaged container have no valid
        // certificate, so just one counts. needClear is 1 here, while the other tests see 0 for a
        // fully enrolled key and for an empty one.
        EXPECT_EQ(item->GetValidCertCount(), 1u);
        EXPECT_EQ(item->GetTokenInfo()->needClear, 1);

        const auto both = Entries(item, whole.container);
        ASSERT_EQ(both.size(), 2u);
        EXPECT_EQ(both[0]->m_usage, 1u);
        EXPECT_EQ(both[0]->m_valid, 0);
        EXPECT_EQ(both[0]->m_pubLen, 128u) << "the exchange pair's RSA-1024 modulus";
        ExpectEnrolled(both[1], whole);
        // The order of the two containers is left open: the pair may sit at 1 and 2 or at 2 and 3,
        // but usage 1 comes directly before usage 2.
        EXPECT_EQ(IndexOf(item, both[1]), IndexOf(item, both[0]) + 1) << "a container's usages take consecutive indexes";

        const auto lost = Entries(item, damaged.container);
        ASSERT_EQ(lost.size(), 1u);
        EXPECT_EQ(lost[0]->m_valid, 0);
        EXPECT_EQ(lost[0]->m_certLen, 0u);
        EXPECT_EQ(lost[0]->m_pub, damaged.publicKey);
    }
}

TEST_F(TokenManager, AKeyReplacedUnderTheSameSlotShowsItsOwnObjects) {
    const PluggedKey first = stack().plug(Serial("HVRTOOLSFIRST001"));
    ASSERT_NE(first.slot, 0u);
    // The first key gets a container so that objects left over from it would show up under the
    // second, which starts with none.
    ulvex::test::provision(stack(), first, KeyAlgorithm::Rsa2048);
    CUlvexTokenManager manager;
    manager.LoadTokenList_QELB();
    ASSERT_NE(manager.LookupTokenItem(first.slot), nullptr);
    ASSERT_EQ(manager.LookupTokenItem(first.slot)->GetCertNum(), 1u);
    ASSERT_TRUE(stack().unplug(first));

    const PluggedKey second = stack().plug(Serial("HVRTOOLSSECOND01"));
    // The test means something only if the new key gets the old slot number, so it stops here
    // otherwise.
    ASSERT_EQ(second.slot, first.slot);
    manager.LoadTokenListWithSlotID_QELB(second.slot);
    const CUlvexTokenItem* bare = manager.LookupTokenItem(second.slot);
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(std::string(bare->GetTokenInfo()->GetSerialNum()), "HVRTOOLSSECOND01");
    EXPECT_EQ(bare->GetCertNum(), 0u) << "the first key's cached objects are not the second's";
    EXPECT_EQ(bare->GetTokenInfo()->needClear, 0);

    const auto sm2 = ulvex::test::provision(stack(), second, KeyAlgorithm::Sm2);
    // A full load must also pick up what was enrolled on a slot already listed. The pointer in
    // bare is not used after it.
    manager.LoadTokenList_QELB();
    const CUlvexTokenItem* now = manager.LookupTokenItem(second.slot);
    ASSERT_NE(now, nullptr);
    ASSERT_EQ(now->GetCertNum(), 1u);
    ExpectEnrolled(now->GetCertItem(1), sm2);
}

// Loads from background threads overlap as the main window starts them; the manager's lock runs
// them one at a time (the token library's object search is one per process).
TEST_F(TokenManager, OverlappingLoadsEndWithTheKeysModel) {
    const PluggedKey key = stack().plug();
    ASSERT_NE(key.slot, 0u);
    const auto p = ulvex::test::provision(stack(), key, KeyAlgorithm::Sm2);
    CUlvexTokenManager manager;
    manager.LoadTokenList_QELB();
    std::vector<std::thread> loads;
    // Three workers make four rounds each: one loads the whole list, one reloads the slot, one
    // removes and adds it. The number t is captured by value because the loop changes it while the
    // threads run.
    for (int t = 0; t < 3; ++t)
        loads.emplace_back([&, t] {
            // Nothing is looked up or checked inside the threads, since another worker may replace
            // or remove the item at any moment.
            for (int i = 0; i < 4; ++i) {
                if (t == 0) manager.LoadTokenList_QELB();
                if (t == 1) manager.LoadTokenListWithSlotID_QELB(key.slot);
                if (t == 2) {
                    manager.RemoveTokenList(key.slot);
                    manager.AddTokenList_QELB(key.slot);
                }
            }
        });
    // The threads use the manager and the key by reference, so they must end before the checks and
    // before either goes out of scope.
    for (auto& t : loads) t.join();
    // Makes sure the slot is listed whichever worker finished last; if it already is, its item is
    // kept. The single entry expected below shows that overlapping loads leave no duplicates.
    manager.AddTokenList_QELB(key.slot);
    const CUlvexTokenItem* item = manager.LookupTokenItem(key.slot);
    ASSERT_NE(item, nullptr);
    ASSERT_EQ(item->GetCertNum(), 1u);
    ExpectEnrolled(item->GetCertItem(1), p);
}

TEST_F(TokenManager, NoKeyEmptiesTheList) {
    CUlvexTokenManager manager;
    EXPECT_EQ(manager.LoadTokenList_QELB()->GetCount(), 0u);
    // The slot number is arbitrary, as no key is plugged in during this test.
    EXPECT_EQ(manager.AddTokenList_QELB(7)->GetCount(), 0u) << "a slot without a key adds nothing";
}

}  // namespace
