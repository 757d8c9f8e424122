// Linked list: order and links after removals, node blocks and allocation failure.
#include <gtest/gtest.h>

#include <vector>

#include "QbxList.h"
#include "map_counting_heap.h"

using namespace QBX;
using qbxtest::CountingHeap;

namespace {

// GetNext returns the element at pos and moves pos on, so the loop needs no step of its own and
// ends when pos becomes null.
std::vector<unsigned> Forward(const CQbxList<unsigned>& list) {
    std::vector<unsigned> out;
    for (POSITION pos = list.GetHeadPosition(); pos;) out.push_back(list.GetNext(pos));
    return out;
}
// Inserting at the front turns the backward walk into forward order, so the result can be compared
// directly with Forward.
std::vector<unsigned> Backward(const CQbxList<unsigned>& list) {
    std::vector<unsigned> out;
    for (POSITION pos = list.GetTailPosition(); pos;) out.insert(out.begin(), list.GetPrev(pos));
    return out;
}

}  // namespace

TEST(QbxList, RemovingHeadMiddleAndTailKeepsBothDirections) {
    CQbxList<unsigned> list;
    for (unsigned v = 1; v <= 5; v++) list.AddTail(v);
    EXPECT_EQ(Forward(list), (std::vector<unsigned>{1, 2, 3, 4, 5}));
    list.RemoveAt(list.Find(3));
    list.RemoveAt(list.GetHeadPosition());
    list.RemoveAt(list.GetTailPosition());
    EXPECT_EQ(Forward(list), (std::vector<unsigned>{2, 4}));
    EXPECT_EQ(Backward(list), Forward(list));
    EXPECT_EQ(list.GetCount(), 2u);
    EXPECT_EQ(list.Find(9), nullptr);
    list.AddTail(2);
    // The list is now 2, 4, 2. A search given a start position begins after it, so the second call
    // skips the first 2 and finds the tail.
    EXPECT_EQ(list.Find(2, list.Find(2)), list.GetTailPosition());
}

TEST(QbxList, BlocksOfTenNodesFreedWhenTheListEmpties) {
    CountingHeap heap;
    CQbxList<unsigned> list;
    POSITION only = list.AddTail(7);
    EXPECT_EQ(heap.allocations, 1);
    // One request covers 8 bytes plus ten nodes of 24 bytes, 248 in all.
    EXPECT_EQ(heap.lastSize, 8u + 10 * 24);
    list.RemoveAt(only);
    EXPECT_EQ(list.GetHeadPosition(), nullptr);
    EXPECT_EQ(list.GetTailPosition(), nullptr);
    EXPECT_FALSE(list.HasBlocks());
    EXPECT_EQ(heap.live, 0);

    // The first block is gone, so ten elements need a second allocation and fill it exactly.
    for (unsigned v = 0; v < 10; v++) list.AddTail(v);
    EXPECT_EQ(heap.allocations, 2);
    list.RemoveAt(list.GetHeadPosition());
    list.AddTail(10);  // reuses the freed node
    EXPECT_EQ(heap.allocations, 2);
    list.AddTail(11);
    EXPECT_EQ(heap.allocations, 3);
    list.RemoveAll();
    EXPECT_EQ(heap.live, 0);
    EXPECT_TRUE(list.IsEmpty());
}

TEST(QbxList, AllocationFailureLeavesTheListUnchanged) {
    // Declared before the list and so destroyed after it: the list's last block goes back to the
    // heap that supplied it.
    CountingHeap heap;
    CQbxList<unsigned> list;
    heap.failAfter = 0;
    EXPECT_THROW(list.AddTail(1), CQbxException);
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_EQ(list.GetHeadPosition(), nullptr);
    heap.failAfter = -1;
    list.AddTail(2);
    EXPECT_EQ(Forward(list), std::vector<unsigned>{2});
}
