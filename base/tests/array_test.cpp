// Growable array: growth steps, value-initialised new elements, inserts, removals and failures.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "QbxArray.h"
#include "map_counting_heap.h"

using namespace QBX;
using qbxtest::CountingHeap;

namespace {

// Hands out storage full of 0xA5 bytes, so that an element left uninitialised shows.
class PoisonHeap : public CountingHeap {
public:
    void* Allocate(size_t bytes) override {
        void* p = CountingHeap::Allocate(bytes);
        if (p) std::memset(p, 0xA5, bytes);
        return p;
    }
};

std::vector<int> Items(const CQbxArray<int>& a) { return std::vector<int>(a.GetData(), a.GetData() + a.GetCount()); }

}  // namespace

TEST(QbxArray, GrowthSteps) {
    struct Case {
        size_t size;   // elements, equal to the capacity before the growth
        int growBy;
        size_t capacityAfterOneMore;
    } cases[] = {
        {10, 0, 14},   {31, 0, 35},     {32, 0, 36},      {40, 0, 45},
        {8191, 0, 9214}, {8192, 0, 9216}, {10000, 0, 11024}, {10, 3, 13},
    };
    for (const Case& c : cases) {
        CQbxArray<int> a;
        ASSERT_TRUE(a.SetCount(c.size, c.growBy));
        ASSERT_EQ(a.GetCapacity(), c.size);
        a.Add(1);
        EXPECT_EQ(a.GetCapacity(), c.capacityAfterOneMore) << c.size << " by " << c.growBy;
    }
    CQbxArray<int> a;
    ASSERT_TRUE(a.SetCount(2, 16));  // first storage: max(grow-by, n)
    EXPECT_EQ(a.GetCapacity(), 16u);
    ASSERT_TRUE(a.GrowBuffer(40));   // a step short of the need gives the need
    EXPECT_EQ(a.GetCapacity(), 40u);
    ASSERT_TRUE(a.SetCount(0));
    EXPECT_EQ(a.GetCapacity(), 0u);
    EXPECT_EQ(a.GetData(), nullptr);
}

TEST(QbxArray, NewElementsAreValueInitialised) {
    PoisonHeap heap;
    CQbxArray<int> a;
    ASSERT_TRUE(a.SetCount(5));
    EXPECT_EQ(Items(a), std::vector<int>(5, 0));
    for (size_t i = 0; i < 5; i++) a[i] = 7;
    ASSERT_TRUE(a.SetCount(2));
    ASSERT_TRUE(a.SetCount(5));  // the old values behind the size do not come back
    EXPECT_EQ(Items(a), (std::vector<int>{7, 7, 0, 0, 0}));

    CQbxArray<int> gap;
    gap.InsertAt(3, 9);
    EXPECT_EQ(Items(gap), (std::vector<int>{0, 0, 0, 9}));
}

TEST(QbxArray, InsertAndRemove) {
    CQbxArray<int> a;
    for (int v : {1, 2, 3}) a.Add(v);
    a.InsertAt(1, 8, 2);
    EXPECT_EQ(Items(a), (std::vector<int>{1, 8, 8, 2, 3}));
    a.InsertAt(0, a[4], 4);  // an element of the array itself, while the storage moves
    EXPECT_EQ(Items(a), (std::vector<int>{3, 3, 3, 3, 1, 8, 8, 2, 3}));
    a.RemoveAt(2, 5);
    EXPECT_EQ(Items(a), (std::vector<int>{3, 3, 2, 3}));
    a.RemoveAt(4, 0);
    try {
        a.RemoveAt(3, 2);
        FAIL() << "no exception";
    } catch (const CQbxException& e) {
        EXPECT_EQ(e.GetCode(), QBX_E_INVALIDARG);
    }
    EXPECT_THROW(a.RemoveAt(5, 0), CQbxException);
    EXPECT_EQ(Items(a), (std::vector<int>{3, 3, 2, 3}));
}

TEST(QbxArray, AllocationFailureChangesNothing) {
    CountingHeap heap;
    CQbxArray<int> a;
    ASSERT_TRUE(a.SetCount(4));
    for (int v : {1, 2, 3, 4}) a[static_cast<size_t>(v - 1)] = v;
    ASSERT_EQ(a.GetCapacity(), 4u);
    heap.failAfter = 0;
    try {
        a.InsertAt(1, 5);
        FAIL() << "no exception";
    } catch (const CQbxException& e) {
        EXPECT_EQ(e.GetCode(), QBX_E_OUTOFMEMORY);
    }
    EXPECT_FALSE(a.SetCount(100));
    EXPECT_EQ(Items(a), (std::vector<int>{1, 2, 3, 4}));
    heap.failAfter = -1;
}
