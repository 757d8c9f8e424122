/*
 * Tests the event ring through its public calls: wrapping, null records, the choice between
 * blocking and filtered reads, and the waiter lists. Each case builds its own ring instead of
 * using the shared instance, so no records or waiters carry over from one to the next.
 */
#include <gtest/gtest.h>

#include <vector>

#include "EventStorage.h"

namespace {

// Value initialisation zeroes the fields a test does not set.
_ULVEX_EVENT_INFO event(uint32_t type, uint32_t slot = 0) {
    _ULVEX_EVENT_INFO e{};
    e.type = type;
    e.slotId = slot;
    return e;
}

// Copies a waiter list from head to tail, so the comparisons check order as well as content.
std::vector<unsigned> fds(QBX::CQbxList<unsigned int>& list) {
    std::vector<unsigned> v;
    for (QBX::POSITION p = list.GetHeadPosition(); p;) v.push_back(list.GetNext(p));
    return v;
}

// Stops one record short of the wrap first, to see the write offset at 63 before it returns to 0.
TEST(EventStorage, RingWrapsAfter64AndAReaderAtTheWriteOffsetSeesNothing) {
    CEventStorage ring;
    for (uint32_t i = 0; i < 63; i++) { _ULVEX_EVENT_INFO e = event(101, i); ASSERT_EQ(ring.AppendEvent(&e), 0u); }
    EXPECT_EQ(ring.GetMaxOffset(), 63u);
    _ULVEX_EVENT_INFO e = event(1, 63);
    ASSERT_EQ(ring.AppendEvent(&e), 0u);
    EXPECT_EQ(ring.GetMaxOffset(), 0u);

    _ULVEX_EVENT_INFO out{};
    unsigned int offset = 0;
    // All 64 slots are filled, yet offset 0 equals the write offset 0, which reads as nothing new.
    EXPECT_EQ(ring.GetEvent(1, 0, 7, &out, offset), CEventStorage::kNoEvent);
    EXPECT_EQ(offset, 0u);

    // The 65th record overwrites the oldest.
    e = event(2, 64);
    ASSERT_EQ(ring.AppendEvent(&e), 0u);
    EXPECT_EQ(ring.GetMaxOffset(), 1u);
    // The write offset is now 1, so offset 0 is readable again and slot 0 holds the newest record,
    // not the first one.
    ASSERT_EQ(ring.GetEvent(1, 0, 7, &out, offset), 0u);
    EXPECT_EQ(out.type, 2u);
    EXPECT_EQ(out.slotId, 64u);
    EXPECT_EQ(offset, 1u);
    EXPECT_TRUE(ring.GetPlugEventList().IsEmpty());
    EXPECT_TRUE(ring.GetAllEventList().IsEmpty());
}

TEST(EventStorage, NullRecordsAreRefusedAndLeaveTheRing) {
    CEventStorage ring;
    EXPECT_EQ(ring.AppendEvent(nullptr), CEventStorage::kNullRecord);
    EXPECT_EQ(ring.GetMaxOffset(), 0u);
    unsigned int offset = 0;
    EXPECT_EQ(ring.GetEvent(1, 0, 1, nullptr, offset), CEventStorage::kNullRecord);
}

// Each row gives one call's mode, filter and starting offset, then the result, the next offset and
// both waiter lists expected after it.
TEST(EventStorage, ModeAndFilterTable) {
    // Ring: 101, 101, 1 at positions 0..2; write offset 3.
    struct Case {
        const char* name;
        unsigned char mode;
        unsigned filter;
        unsigned offset;
        uint32_t result;
        uint32_t type;        // of the record returned
        unsigned nextOffset;  // offset after the call
        std::vector<unsigned> plug, all;
    };
    const Case cases[] = {
        {"non-blocking ignores the filter", 1, 1, 0, 0, 101, 1, {}, {}},
        {"non-blocking at the end", 1, 0, 3, CEventStorage::kNoEvent, 0, 3, {}, {}},
        {"any non-zero mode does not block", 2, 0, 3, CEventStorage::kNoEvent, 0, 3, {}, {}},
        {"blocking, filter 1 skips client records", 0, 1, 0, 0, 1, 3, {}, {}},
        {"blocking, filter 1 at the end parks in the plug list", 0, 1, 3, CEventStorage::kNoEvent, 0, 3, {9}, {}},
        {"blocking, filter 0 takes the next record", 0, 0, 1, 0, 101, 2, {}, {}},
        {"blocking, filter 0 at the end parks in the all list", 0, 0, 3, CEventStorage::kNoEvent, 0, 3, {}, {9}},
        {"blocking, other filter as filter 0", 0, 5, 3, CEventStorage::kNoEvent, 0, 3, {}, {9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new ring for each row, since a blocking row leaves descriptor 9 in a list.
        CEventStorage ring;
        for (uint32_t t : {101u, 101u, 1u}) {
            _ULVEX_EVENT_INFO e = event(t, 4);
            ring.AppendEvent(&e);
        }
        _ULVEX_EVENT_INFO out{};
        unsigned int offset = c.offset;
        EXPECT_EQ(ring.GetEvent(c.mode, c.filter, 9, &out, offset), c.result);
        // The type is compared only when a record was delivered; the 0 in the other rows is a
        // filler.
        if (c.result == 0) {
            EXPECT_EQ(out.type, c.type);
        }
        // Checked on failure too: a read that finds nothing must leave the offset alone. The
        // filtered row goes from 0 to 3 because it passes two records of type 101 and takes the
        // one at position 2.
        EXPECT_EQ(offset, c.nextOffset);
        EXPECT_EQ(fds(ring.GetPlugEventList()), c.plug);
        EXPECT_EQ(fds(ring.GetAllEventList()), c.all);
    }
}

// Repeats a blocking read with the same descriptor, as a client asking again would, then works on
// the lists directly.
TEST(EventStorage, WaiterListsHoldEachDescriptorOnce) {
    CEventStorage ring;
    _ULVEX_EVENT_INFO out{};
    unsigned int offset = 0;
    EXPECT_EQ(ring.GetEvent(0, 0, 5, &out, offset), CEventStorage::kNoEvent);
    EXPECT_EQ(ring.GetEvent(0, 0, 5, &out, offset), CEventStorage::kNoEvent);
    EXPECT_EQ(ring.GetEvent(0, 0, 6, &out, offset), CEventStorage::kNoEvent);
    // The second read by 5 adds nothing, and 6 follows it in order of arrival.
    EXPECT_EQ(fds(ring.GetAllEventList()), (std::vector<unsigned>{5, 6}));
    EXPECT_TRUE(ring.GetPlugEventList().IsEmpty());

    ring.AppendBlockPlugEvent(5);
    ring.AppendBlockPlugEvent(5);
    EXPECT_EQ(fds(ring.GetPlugEventList()), (std::vector<unsigned>{5}));
    // Descriptor 5 is in both lists at this point; removing it from one must not depend on the
    // other.
    ring.RemoveBlockAllEvent(5);
    EXPECT_EQ(fds(ring.GetAllEventList()), (std::vector<unsigned>{6}));
    ring.RemoveBlockAllEvent(42);  // not there: nothing changes
    EXPECT_EQ(fds(ring.GetAllEventList()), (std::vector<unsigned>{6}));
    // The overloads without a descriptor empty a whole list.
    ring.RemoveBlockAllEvent();
    ring.RemoveBlockPlugEvent();
    EXPECT_TRUE(ring.GetAllEventList().IsEmpty());
    EXPECT_TRUE(ring.GetPlugEventList().IsEmpty());
}

}  // namespace
