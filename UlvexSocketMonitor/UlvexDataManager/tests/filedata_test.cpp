/*
 * Checks a CFileData store that holds parts of a file and tracks which bytes have been written.
 * Writes and GetRanges deal in inclusive {first, last} runs, while ReadFile reports what it lacks
 * as {offset, length}; the helpers turn both into plain vectors so that one comparison covers
 * count, order and bounds. Two case tables exercise merging and gap reporting with a new object
 * per case, and separate tests pin returned bytes, array handling, growth and refused writes.
 */
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "FileData.h"

namespace {

using Runs = std::vector<std::pair<uint32_t, uint32_t>>;  // {first, last} or {offset, length}

Runs held(const CFileData& f) {
    Runs r;
    for (size_t i = 0; i < f.GetRanges().GetCount(); i++) r.push_back({f.GetRanges()[i].first, f.GetRanges()[i].last});
    return r;
}

// For reads with at least one byte not held: a wholly held read returns a pointer and fails the
// check here. The array is new per call because ReadFile appends to what it is given.
Runs missingOf(const CFileData& f, uint32_t offset, uint32_t length) {
    QBX::CQbxArray<CFileData::DATA> missing;
    EXPECT_EQ(f.ReadFile(offset, length, missing), nullptr);
    Runs r;
    for (size_t i = 0; i < missing.GetCount(); i++) r.push_back({missing[i].offset, missing[i].length});
    return r;
}

// last is inclusive, so 10 and 19 send ten bytes, and it must not be below first. A failed ASSERT
// leaves this helper but not the calling test.
void write(CFileData& f, uint32_t first, uint32_t last, unsigned char fill = 0xAB) {
    std::vector<unsigned char> bytes(last - first + 1, fill);
    ASSERT_TRUE(f.WriteFile(bytes.data(), first, uint32_t(bytes.size())));
}

struct WriteCase {
    const char* name;
    Runs before;  // runs written first, in order
    std::pair<uint32_t, uint32_t> write;
    Runs after;
};

TEST(FileData, WritesMergeOverlappingAndTouchingRunsAndKeepDisjointOnesSorted) {
    const WriteCase cases[] = {
        {"into empty", {}, {10, 19}, {{10, 19}}},
        {"fills the gap between two runs", {{0, 9}, {20, 29}}, {10, 19}, {{0, 29}}},
        {"touches the end of a run", {{0, 9}}, {10, 14}, {{0, 14}}},
        {"touches the start of a run", {{10, 19}}, {5, 9}, {{5, 19}}},
        {"overlaps part of a run", {{10, 19}}, {15, 25}, {{10, 25}}},
        {"inside a run", {{0, 99}}, {10, 19}, {{0, 99}}},
        {"covers several runs", {{5, 6}, {10, 12}, {20, 21}, {40, 41}}, {0, 30}, {{0, 30}, {40, 41}}},
        {"disjoint before", {{20, 29}}, {0, 9}, {{0, 9}, {20, 29}}},
        {"disjoint between", {{0, 4}, {40, 49}}, {20, 29}, {{0, 4}, {20, 29}, {40, 49}}},
        {"disjoint after", {{0, 4}}, {6, 9}, {{0, 4}, {6, 9}}},
        {"one byte gap stays", {{0, 4}}, {6, 6}, {{0, 4}, {6, 6}}},
    };
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        CFileData f;
        for (auto& r : c.before) write(f, r.first, r.second);
        write(f, c.write.first, c.write.second);
        EXPECT_EQ(held(f), c.after);
    }
}

struct ReadCase {
    const char* name;
    Runs heldRuns;
    std::pair<uint32_t, uint32_t> read;  // offset, length
    Runs missing;                        // offset, length, in the order reported
};

// In the "several runs" case the read covers 0..69 with 10..19, 30..39 and 50..59 held: the inner
// gaps at 20 and 40 come first, then the head at 0, then the tail at 60.
TEST(FileData, MissingRunsAreTheGapsFirstThenBeforeThenAfter) {
    const ReadCase cases[] = {
        {"nothing held", {}, {5, 10}, {{5, 10}}},
        {"no overlap", {{100, 199}}, {0, 50}, {{0, 50}}},
        {"tail missing", {{0, 99}}, {80, 50}, {{100, 30}}},
        {"head missing", {{50, 99}}, {40, 20}, {{40, 10}}},
        {"both sides of one run", {{10, 19}}, {0, 30}, {{0, 10}, {20, 10}}},
        {"several runs", {{10, 19}, {30, 39}, {50, 59}}, {0, 70}, {{20, 10}, {40, 10}, {0, 10}, {60, 10}}},
        {"several runs, edges held", {{0, 19}, {30, 49}}, {5, 40}, {{20, 10}}},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        CFileData f;
        for (auto& r : c.heldRuns) write(f, r.first, r.second);
        EXPECT_EQ(missingOf(f, c.read.first, c.read.second), c.missing);
    }
}

TEST(FileData, WhollyHeldReadReturnsTheStoredBytes) {
    CFileData f;
    const unsigned char a[] = {1, 2, 3, 4};
    const unsigned char b[] = {9, 8};
    ASSERT_TRUE(f.WriteFile(a, 100, 4));
    ASSERT_TRUE(f.WriteFile(b, 104, 2));  // touching: one run 100..105
    QBX::CQbxArray<CFileData::DATA> missing;
    // Covers 101..105, across the seam between the two writes, so three bytes must come from a and
    // two from b.
    const unsigned char* p = f.ReadFile(101, 5, missing);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::vector<unsigned char>(p, p + 5), (std::vector<unsigned char>{2, 3, 4, 9, 8}));
    EXPECT_TRUE(missing.IsEmpty());
}

TEST(FileData, ReadAppendsToMissingAndLengthZeroEmptiesIt) {
    CFileData f;
    QBX::CQbxArray<CFileData::DATA> missing;
    // An earlier entry that must survive at index 0, which puts the new gap at index 1.
    missing.Add(CFileData::DATA{7, 7});
    EXPECT_EQ(f.ReadFile(0, 4, missing), nullptr);
    ASSERT_EQ(missing.GetCount(), 2u);
    EXPECT_EQ(missing[1].offset, 0u);
    // Null comes back here too, so a null result alone does not tell that bytes are missing.
    EXPECT_EQ(f.ReadFile(0, 0, missing), nullptr);
    EXPECT_TRUE(missing.IsEmpty());
}

TEST(FileData, BufferGrowsToTheEndRoundedDownPlus1024AndKeepsItsContents) {
    CFileData f;
    const unsigned char x = 0x5A;
    ASSERT_TRUE(f.WriteFile(&x, 0, 1));
    EXPECT_EQ(f.GetBufferLength(), 1024);
    std::vector<unsigned char> bytes(100, 0x11);
    // 1100 rounds down to 1024, and another 1024 gives 2048.
    ASSERT_TRUE(f.WriteFile(bytes.data(), 1000, 100));  // end 1100
    EXPECT_EQ(f.GetBufferLength(), 2048);
    ASSERT_TRUE(f.WriteFile(bytes.data(), 1948, 100));  // end 2048: fits, no growth
    EXPECT_EQ(f.GetBufferLength(), 2048);
    ASSERT_TRUE(f.WriteFile(bytes.data(), 1949, 100));  // end 2049: 2048 + 1024
    EXPECT_EQ(f.GetBufferLength(), 3072);
    ASSERT_TRUE(f.WriteFile(bytes.data(), 10, 10));  // inside: no growth
    EXPECT_EQ(f.GetBufferLength(), 3072);
    QBX::CQbxArray<CFileData::DATA> missing;
    // Byte 0 was written before both later growths, and the other writes start at 10 or above, so
    // it shows that growing keeps the old contents.
    const unsigned char* p = f.ReadFile(0, 1, missing);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(*p, 0x5A);
}

TEST(FileData, RefusesNullDataAndEmptyWrites) {
    CFileData f;
    const unsigned char x = 1;
    EXPECT_FALSE(f.WriteFile(nullptr, 0, 4));
    EXPECT_FALSE(f.WriteFile(&x, 0, 0));
    // Neither refused call may leave a range behind.
    EXPECT_TRUE(f.GetRanges().IsEmpty());
}

}  // namespace
