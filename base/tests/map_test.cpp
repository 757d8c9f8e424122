// Hash map: prime bin steps, rehash thresholds, node blocks, wide keys and allocation failures.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "QbxMap.h"
#include "map_counting_heap.h"

using namespace QBX;
using qbxtest::CountingHeap;

typedef CQbxMap<unsigned int, int> IntMap;

TEST(QbxMap, PickSize) {
    // The sizes are selected steps, not every prime: 18 gives 23, not 19. A listed size maps to
    // itself, 13316090 is returned as it stands, and 2 to the power 40 is capped at the largest
    // 32-bit value.
    struct Case {
        size_t n;
        uint32_t bins;
    } cases[] = {
        {0, 17}, {17, 17}, {18, 23}, {52, 53}, {41, 41}, {13316089, 13316089}, {13316090, 13316090},
        {size_t(1) << 40, 0xFFFFFFFFu},
    };
    for (const Case& c : cases) EXPECT_EQ(IntMap::PickSize(c.n), c.bins) << c.n;
}

TEST(QbxMap, GrowsToTheNextPrimeWhenTheCountPassesTheHighThreshold) {
    IntMap map;
    EXPECT_FALSE(map.HasBins());
    EXPECT_EQ(map.GetHashTableSize(), 17u);
    // The high thresholds here fit 2.25 elements per bin, rounded down: 17 bins give 38.25 and so
    // 38, 53 bins give 119.
    EXPECT_EQ(map.GetHighRehashThreshold(), 38u);
    EXPECT_EQ(map.GetLowRehashThreshold(), 0u);
    // The keys run from 0 to 259 in steps of 7, so the later key 1000 is new and really raises the
    // count to 39.
    for (unsigned k = 0; k < 38; k++) map.SetAt(k * 7, static_cast<int>(k));
    EXPECT_EQ(map.GetHashTableSize(), 17u);
    map.SetAt(1000, -1);  // the 39th: 39 / 0.75 = 52
    EXPECT_EQ(map.GetHashTableSize(), 53u);
    EXPECT_EQ(map.GetHighRehashThreshold(), 119u);
    EXPECT_EQ(map.GetLowRehashThreshold(), 0u);

    // Every element survives the move and a walk visits each once.
    int value = 0;
    for (unsigned k = 0; k < 38; k++) {
        ASSERT_TRUE(map.Lookup(k * 7, value));
        EXPECT_EQ(value, static_cast<int>(k));
    }
    std::set<unsigned> seen;
    // GetNextAssoc moves pos on as it fills in key and value. The set refuses a repeated key, so a
    // node visited twice fails at once.
    for (POSITION pos = map.GetStartPosition(); pos;) {
        unsigned key;
        map.GetNextAssoc(pos, key, value);
        EXPECT_TRUE(seen.insert(key).second);
    }
    EXPECT_EQ(seen.size(), 39u);
}

TEST(QbxMap, ShrinksWhenTheCountFallsBelowTheLowThreshold) {
    IntMap map(131);
    EXPECT_EQ(map.GetHighRehashThreshold(), 294u);
    EXPECT_EQ(map.GetLowRehashThreshold(), 32u);
    for (unsigned k = 0; k < 40; k++) map.SetAt(k, 0);
    // Eight removals bring the count from 40 to exactly 32. That equals the low threshold without
    // being below it, so the 131 bins stay until one more key goes.
    for (unsigned k = 39; k >= 32; k--) ASSERT_TRUE(map.RemoveKey(k));
    EXPECT_EQ(map.GetCount(), 32u);
    EXPECT_EQ(map.GetHashTableSize(), 131u);
    ASSERT_TRUE(map.RemoveKey(31));  // 31 / 0.75 = 41.3
    EXPECT_EQ(map.GetHashTableSize(), 41u);
    EXPECT_EQ(map.GetLowRehashThreshold(), 0u);
    EXPECT_FALSE(map.RemoveKey(31));
    // With a low threshold of 0 no further shrink can happen, and the map empties on its 41 bins.
    for (unsigned k = 0; k < 31; k++) EXPECT_TRUE(map.RemoveKey(k));
    EXPECT_TRUE(map.IsEmpty());
}

TEST(QbxMap, NodesComeInBlocksOfTenFreedWithTheLastElement) {
    CountingHeap heap;
    {
        // The inner scope ends the map before the last check, so the destructor's frees are
        // counted too.
        IntMap map;
        map.SetAt(1, 1);
        EXPECT_EQ(heap.allocations, 2);  // bins array, then one block
        const size_t blockBytes = heap.lastSize;
        // A block is 8 bytes plus ten nodes of equal size, so the rest must divide by ten.
        EXPECT_EQ((blockBytes - 8) % 10, 0u);
        for (unsigned k = 2; k <= 10; k++) map.SetAt(k, 1);
        EXPECT_EQ(heap.allocations, 2);
        map.SetAt(11, 1);
        EXPECT_EQ(heap.allocations, 3);
        EXPECT_EQ(heap.lastSize, blockBytes);

        // Both blocks are freed when the last element goes, but the bins array stays. The next
        // insertion therefore needs just one allocation, a new block.
        for (unsigned k = 1; k <= 11; k++) map.RemoveKey(k);
        EXPECT_EQ(heap.live, 1);  // only the bins array is left
        map.SetAt(5, 5);
        EXPECT_EQ(heap.allocations, 4);
        EXPECT_EQ(heap.live, 2);
    }
    EXPECT_EQ(heap.live, 0);
}

TEST(QbxMap, RemoveAllEmptiesWithoutRehashingAndKeepsTheBinCount) {
    CountingHeap heap;
    IntMap map;
    for (unsigned k = 0; k < 1000; k++) map.SetAt(k, 0);
    const uint32_t bins = map.GetHashTableSize();
    // The 39th element asks for 52 bins and gets 53; the 120th asks for 160 and gets 163; the
    // 367th asks for 489 and gets 521. That size holds past 1000 elements.
    EXPECT_EQ(bins, 521u);  // 17 -> 53 -> 163 -> 521 on the way up
    const int before = heap.allocations;
    map.RemoveAll();
    EXPECT_EQ(heap.allocations, before);  // no bins array was built on the way down
    EXPECT_FALSE(map.HasBins());
    EXPECT_EQ(map.GetHashTableSize(), bins);
    EXPECT_EQ(map.GetCount(), 0u);
    EXPECT_EQ(heap.live, 0);
    map.SetAt(1, 1);
    EXPECT_TRUE(map.HasBins());
    EXPECT_EQ(map.GetHashTableSize(), bins);
}

TEST(QbxMap, KeysThatDifferAboveBit31ShareABinButStayDistinct) {
    CQbxMap<unsigned long, int> map;
    // The two keys have the same low 32 bits, so only a comparison of the full 64-bit key tells
    // them apart.
    const unsigned long low = 5, high = 5 + (1ul << 32);
    map.SetAt(low, 1);
    map.SetAt(high, 2);
    EXPECT_EQ(map.GetCount(), 2u);
    int v = 0;
    EXPECT_TRUE(map.Lookup(low, v));
    EXPECT_EQ(v, 1);
    EXPECT_TRUE(map.Lookup(high, v));
    EXPECT_EQ(v, 2);
    map.SetAt(high, 3);  // replaces, does not add
    EXPECT_EQ(map.GetCount(), 2u);
    EXPECT_TRUE(map.RemoveKey(low));
    EXPECT_FALSE(map.Lookup(low, v));
    EXPECT_TRUE(map.Lookup(high, v));
    EXPECT_EQ(v, 3);
}

TEST(QbxMap, RemoveAtPosDuringAWalk) {
    IntMap map;
    for (unsigned k = 0; k < 30; k++) map.SetAt(k, static_cast<int>(k % 2));
    // The position is saved and pos moved on before the removal, since the removed node can no
    // longer lead to the next one. At 17 bins the low threshold is 0, so the removals cause no
    // rehash during the walk.
    for (POSITION pos = map.GetStartPosition(); pos;) {
        POSITION here = pos;
        map.GetNext(pos);
        if (map.GetValueAt(here) == 1) map.RemoveAtPos(here);
    }
    EXPECT_EQ(map.GetCount(), 15u);
    int v;
    for (unsigned k = 0; k < 30; k++) EXPECT_EQ(map.Lookup(k, v), k % 2 == 0) << k;
}

TEST(QbxMap, AllocationFailures) {
    CountingHeap heap;
    IntMap map;
    // On an empty map the very first request is refused; the insertion must throw and leave the
    // count at 0.
    heap.failAfter = 0;
    try {
        map.SetAt(1, 1);
        FAIL() << "no exception";
    } catch (const CQbxException& e) {
        EXPECT_EQ(e.GetCode(), QBX_E_OUTOFMEMORY);
    }
    EXPECT_EQ(map.GetCount(), 0u);

    // A load-driven rehash that gets no memory keeps the map whole on its present bins.
    heap.failAfter = -1;
    // These 38 elements occupy four blocks of ten nodes, which leaves two free slots for the
    // insertions that follow.
    for (unsigned k = 0; k < 38; k++) map.SetAt(k, static_cast<int>(k));
    heap.failAfter = 0;  // the 39th node comes from a free slot; only the new bins array fails
    map.SetAt(38, 38);
    EXPECT_EQ(map.GetHashTableSize(), 17u);
    heap.failAfter = -1;
    int v = -1;
    for (unsigned k = 0; k <= 38; k++) {
        ASSERT_TRUE(map.Lookup(k, v));
        EXPECT_EQ(v, static_cast<int>(k));
    }
    // The 40th element takes the last free slot. The count is still above 38, so the rehash is
    // tried again: 40 / 0.75 is 53.3, which gives 53 bins.
    map.SetAt(39, 39);  // the next insertion rehashes
    EXPECT_EQ(map.GetHashTableSize(), 53u);
}

TEST(QbxMap, RehashIsTracedAtLevel7OnTheGeneralCategory) {
    const CTraceCategory saved = qbxTraceGeneral;
    qbxTraceGeneral.m_level = 7;
    IntMap map;
    ::testing::internal::CaptureStdout();
    for (unsigned k = 0; k < 39; k++) map.SetAt(k, 0);
    std::string out = ::testing::internal::GetCapturedStdout();
    // Restored before the checks, so that tracing is back to its former level for later tests
    // whatever their outcome.
    qbxTraceGeneral = saved;
    EXPECT_EQ(out.find("[TraceGeneral][Level:7][QbxMap.h("), 0u) << out;
    EXPECT_NE(out.find(")]CQbxMap::Rehash: 53 bins\n"), std::string::npos) << out;
}
