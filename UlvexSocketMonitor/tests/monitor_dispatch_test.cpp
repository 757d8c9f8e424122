// The control dispatch over bytes: exact reply frames, push order, waiter lists and refused peers.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ControlDispatch.h"
#include "monitor_FakeSlots.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Records frames in the order they were sent, so a test can check push order across connections. A
// descriptor in `broken` fails its Send and leaves nothing in `sent`.
struct Channel : IReplyChannel {
    std::vector<std::pair<int, Bytes>> sent;
    std::set<int> broken;
    bool Send(int fd, const Bytes& frame) override {
        if (broken.count(fd)) return false;
        sent.emplace_back(fd, frame);
        return true;
    }
};

Bytes req(uint8_t type, Bytes payload = {}) { return monitor::BuildRequest(type, payload.data(), payload.size()); }
// The payload is nine bytes: filter and offset as big-endian 32-bit numbers around the one-byte
// mode, so offset 64 travels as 00 00 00 40. In these tests mode 0 parks when nothing is there to
// read, while 1 and 7 answer at once.
Bytes request(uint32_t filter, uint8_t mode, uint32_t offset) {
    return req(ULVEX_MSG_REQUEST, {uint8_t(filter >> 24), uint8_t(filter >> 16), uint8_t(filter >> 8), uint8_t(filter),
                                   mode, uint8_t(offset >> 24), uint8_t(offset >> 16), uint8_t(offset >> 8),
                                   uint8_t(offset)});
}
Bytes nameReq(uint8_t type, const std::string& name) { return req(type, Bytes(name.begin(), name.end())); }
// Builds a full 332-byte record with only the low bytes of type and slot set, so both must stay
// below 256. The slot defaults to 1, which a test has to open first or the append is rejected.
Bytes eventReq(uint32_t type, uint32_t slot = 1) {
    Bytes rec(332, 0);
    rec[0] = uint8_t(type);
    rec[12] = uint8_t(slot);
    return req(ULVEX_MSG_APPEND, rec);
}
// Both error replies are six bytes that differ only in the fourth, and they lack the 90 00 that
// ends the ordinary replies.
const Bytes kBadRequest{0xE0, 0x11, 0x00, 0x01, 0xFF, 0xFF};
const Bytes kRefused{0xE0, 0x11, 0x00, 0x70, 0xFF, 0xFF};

struct Dispatch : ::testing::Test {
    CEventStorage events;
    FakeSlots slots;
    Channel channel;
    int arrivals = 0;
    bool allowRouting = true;
    // Must stay below the members it is built from, since members are initialised in declaration
    // order. The lambdas read the fixture when called, so a test can change allowRouting at any
    // point.
    CControlDispatch dispatch{events, slots, channel, [this] { ++arrivals; }, [this](uid_t) { return allowRouting; }};

    // The peer's user id is 0 for each descriptor; the routing decision comes from allowRouting
    // alone, because its lambda ignores the id.
    CControlDispatch::Outcome send(int fd, const Bytes& r) { return dispatch.OnRequest(fd, 0, r.data(), r.size()); }
    // The frames sent since the last call.
    std::vector<std::pair<int, Bytes>> take() {
        auto s = channel.sent;
        channel.sent.clear();
        return s;
    }
    // True when the request got no reply.
    bool silent(int fd, const Bytes& r) {
        // Frames left over from an earlier send would count as a reply, so call take() first when
        // a previous step has answered.
        send(fd, r);
        return take().empty();
    }
    Bytes only(int fd, const Bytes& r) {
        send(fd, r);
        auto s = take();
        // {0xEE} matches no expected reply, so the comparison fails when there was no frame, more
        // than one, or one for another descriptor. Callers thereby also prove that no waiter was
        // woken.
        if (s.size() != 1 || s[0].first != fd) return {0xEE};
        return s[0].second;
    }
};

// A pushed or answered event: type 5, 332 bytes + 90 00.
void expectEvent(const Bytes& frame, uint32_t type, uint32_t slot, uint32_t offset) {
    // 337 is 3 header bytes, 332 record bytes and 2 status bytes. The assertion leaves this helper
    // before a shorter frame is read out of bounds.
    ASSERT_EQ(frame.size(), 337u);
    // The length is big-endian and counts the status too: 0x014E = 334 = 332 + 2.
    EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 3), (Bytes{5, 0x01, 0x4E}));
    _ULVEX_EVENT_INFO rec;
    // Copied rather than cast, because the record starts at byte 3 of the frame and would be
    // misaligned for its 32-bit fields.
    std::memcpy(&rec, frame.data() + 3, sizeof rec);
    EXPECT_EQ(rec.type, type);
    EXPECT_EQ(rec.slotId, slot);
    EXPECT_EQ(rec.offset, offset);
    EXPECT_EQ(Bytes(frame.end() - 2, frame.end()), (Bytes{0x90, 0x00}));
}

TEST_F(Dispatch, ExactRepliesOfTheQueries) {
    slots.open = {{1, "a"}, {3, "c"}};
    // One more than the 64 places of the ring, so the write position wraps to 65 % 64 = 1. The
    // offset query below answers that 1, and a non-blocking read at 1 finds nothing.
    for (int i = 0; i < 65; ++i) send(9, eventReq(DATA_ADDCERT));
    take();
    // Slot numbers go out little-endian, but offsets and the slot in an exist request are
    // big-endian. The enum length 0x0A is two slots of 4 bytes plus the status.
    struct Case {
        const char* what;
        Bytes request, reply;
    } cases[] = {
        {"enum slots 1 and 3", req(0), {0, 0, 0x0A, 1, 0, 0, 0, 3, 0, 0, 0, 0x90, 0}},
        {"exist slot 2", req(1, {0, 0, 0, 2}), {1, 0, 3, 0, 0x90, 0}},
        {"exist slot 3", req(1, {0, 0, 0, 3}), {1, 0, 3, 1, 0x90, 0}},
        {"exist from a short read", req(1), {1, 0, 3, 0, 0x90, 0}},
        {"offset after 65 events", req(7), {7, 0, 6, 0, 0, 0, 1, 0x90, 0}},
        {"non-blocking at the write offset", request(0, 1, 1), {8, 0, 3, 0, 0x90, 0}},
        {"other non-blocking mode", request(1, 7, 1), {8, 0, 3, 0, 0x90, 0}},
        {"test1", req(9, {1, 2}), {5, 0, 2, 0x90, 0}},
        {"test2", req(16), {5, 0, 2, 0x90, 0}},
    };
    for (const auto& c : cases) EXPECT_EQ(only(4, c.request), c.reply) << c.what;
    slots.open.clear();
    EXPECT_EQ(only(4, req(0)), (Bytes{0, 0, 2, 0x90, 0})) << "enum with no key";
}

TEST_F(Dispatch, UnknownTypesGetTheErrorReplyAndKeepTheConnection) {
    // 5 and 8 are used as reply types, yet as requests they are as unknown as the rest.
    for (uint8_t t : {5, 8, 10, 12, 15, 17, 255}) {
        EXPECT_EQ(send(4, req(t)), CControlDispatch::Outcome::Keep);
        auto s = take();
        ASSERT_EQ(s.size(), 1u) << int(t);
        EXPECT_EQ(s[0], (std::pair<int, Bytes>{4, kBadRequest})) << int(t);
    }
    // Offset 0 shows that the same connection is still served and that none of the rejected types
    // recorded an event.
    EXPECT_EQ(only(4, req(7)), (Bytes{7, 0, 6, 0, 0, 0, 0, 0x90, 0}));
}

TEST_F(Dispatch, ArrivalAnswersParkedRequestsPlugWaitersFirst) {
    EXPECT_TRUE(silent(6, request(0, 0, 0)));  // parked
    EXPECT_TRUE(silent(5, request(1, 0, 0)));
    send(7, nameReq(ULVEX_MSG_UKEYCOMMING, "1780-0303-1-2-1"));
    auto s = take();
    ASSERT_EQ(s.size(), 3u);
    // Descriptor 6 parked first but is answered second: the list a waiter is in decides the order,
    // not the time it arrived.
    EXPECT_EQ(s[0].first, 5);  // plug waiters, then all-event waiters, then the acknowledgement
    expectEvent(s[0].second, SLOT_DEVICEARRIVAL, 1, 1);
    EXPECT_EQ(s[1].first, 6);
    expectEvent(s[1].second, SLOT_DEVICEARRIVAL, 1, 1);
    EXPECT_EQ(s[2], (std::pair<int, Bytes>{7, {5, 0, 2, 0x90, 0}}));
    EXPECT_EQ(arrivals, 1);
    // A waiter is answered once and then leaves its list; to hear of the next event it has to send
    // a new request.
    EXPECT_TRUE(events.GetPlugEventList().IsEmpty());
    EXPECT_TRUE(events.GetAllEventList().IsEmpty());
    EXPECT_EQ(slots.open[1], "1780-0303-1-2-1");

    // The record stays in the ring: a reader from 0 gets it with the next offset.
    expectEvent(only(6, request(0, 1, 0)), SLOT_DEVICEARRIVAL, 1, 1);
}

TEST_F(Dispatch, FailedOpenIsAcknowledgedWithoutEvent) {
    slots.failOpen = [](const std::string&) { return true; };
    send(6, request(0, 0, 0));
    // The single reply also proves that the waiter on 6 was not woken.
    EXPECT_EQ(only(7, nameReq(ULVEX_MSG_UKEYCOMMING, "x")), (Bytes{5, 0, 2, 0x90, 0}));
    EXPECT_EQ(events.GetMaxOffset(), 0u);
    EXPECT_EQ(arrivals, 1);  // the apps start anyway
    EXPECT_EQ(events.GetAllEventList().GetCount(), 1u);
}

TEST_F(Dispatch, RemovalDeliversItsSlotAndUnknownNamesSlotZero) {
    send(7, nameReq(ULVEX_MSG_UKEYCOMMING, "k1"));
    send(7, nameReq(ULVEX_MSG_UKEYCOMMING, "k2"));
    take();
    // The two arrivals fill positions 0 and 1, so a read at 2 parks. The removal is stored at 2
    // and is delivered with next offset 3.
    send(5, request(1, 0, 2));
    send(7, nameReq(ULVEX_MSG_UKEYREMOVE, "k2"));
    auto s = take();
    ASSERT_EQ(s.size(), 2u);
    expectEvent(s[0].second, SLOT_DEVICEREMOVE, 2, 3);
    EXPECT_EQ(s[1].second, (Bytes{5, 0, 2, 0x90, 0}));
    // An unmatched name still records an event, with slot 0. No waiter is parked by now, so the
    // record waits at position 3 and the later blocking read gets it at once.
    send(7, nameReq(ULVEX_MSG_UKEYREMOVE, "nobody"));
    take();
    expectEvent(only(5, request(1, 0, 3)), SLOT_DEVICEREMOVE, 0, 4);
}

TEST_F(Dispatch, DeviceNameIsTheBytesRead) {
    // A longer name read first must not leak into a shorter one that follows in the same buffer.
    send(7, nameReq(ULVEX_MSG_UKEYCOMMING, "1780-0303-20-5-2-1.2"));
    // The slot table hands out the lowest free number, so the three names land in slots 1, 2 and
    // 3.
    send(7, nameReq(ULVEX_MSG_UKEYCOMMING, "ab"));
    EXPECT_EQ(slots.open[2], "ab");
    // Embedded zero bytes are part of the name.
    send(7, nameReq(ULVEX_MSG_UKEYCOMMING, std::string("a\0b", 3)));
    EXPECT_EQ(slots.open[3], std::string("a\0b", 3));
}

TEST_F(Dispatch, AppendWakesOnlyAllEventWaiters) {
    // Appends are accepted only for open slots, hence 1 for the full record and 7 for the short
    // one.
    slots.open = {{1, "a"}, {7, "b"}};
    send(5, request(1, 0, 0));
    send(6, request(0, 0, 0));
    send(8, eventReq(DATA_ADDCERT));
    auto s = take();
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].first, 6);
    expectEvent(s[0].second, DATA_ADDCERT, 1, 1);
    EXPECT_EQ(s[1], (std::pair<int, Bytes>{8, {5, 0, 2, 0x90, 0}}));
    EXPECT_EQ(events.GetPlugEventList().GetCount(), 1u);
    // A short append is padded with zeros and stored with the offset field as it came.
    Bytes shortAppend = req(ULVEX_MSG_APPEND, {DATA_DELCERT, 0, 0, 0, 0, 0, 0, 0, 0x33, 0, 0, 0, 7});
    send(8, shortAppend);
    take();
    // The answered offset is 2, the position after the record, and not the 0x33 that the client
    // put at byte 8.
    expectEvent(only(6, request(0, 1, 1)), DATA_DELCERT, 7, 2);
}

TEST_F(Dispatch, RequestOffsetIsARingPosition) {
    slots.open = {{1, "a"}};
    send(8, eventReq(DATA_INITTOKEN));
    take();
    // 64 and 0 name the same position; a huge offset does not read outside the ring.
    expectEvent(only(4, request(0, 1, 64)), DATA_INITTOKEN, 1, 1);
    EXPECT_EQ(only(4, request(0, 1, 0xFFFFFFC1)), (Bytes{8, 0, 3, 0, 0x90, 0}));  // 0xFFFFFFC1 % 64 = 1
    // Filter 1 skips the client records and parks at the write offset.
    EXPECT_TRUE(silent(4, request(1, 0, 0)));
    EXPECT_EQ(events.GetPlugEventList().GetCount(), 1u);
}

TEST_F(Dispatch, DisconnectLeavesBothLists) {
    // One connection may wait in both lists at once, so a disconnect has to clear both.
    send(5, request(1, 0, 0));
    send(5, request(0, 0, 0));
    send(5, request(0, 0, 0));  // still once in the list
    EXPECT_EQ(events.GetAllEventList().GetCount(), 1u);
    dispatch.OnDisconnect(5);
    EXPECT_TRUE(events.GetPlugEventList().IsEmpty());
    EXPECT_TRUE(events.GetAllEventList().IsEmpty());
    // Descriptor numbers are reused: an entry left behind would push this arrival to whichever
    // connection gets number 5 next.
    send(7, nameReq(ULVEX_MSG_UKEYCOMMING, "k"));
    auto s = take();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].first, 7);
}

TEST_F(Dispatch, EnumWriteFailureDropsOnlyThatConnection) {
    channel.broken = {4};
    EXPECT_EQ(send(4, req(0)), CControlDispatch::Outcome::Drop);
    // This write fails as well, but the outcome is Keep: a failed enum reply reports Drop, a
    // failed offset reply does not.
    EXPECT_EQ(send(4, req(7)), CControlDispatch::Outcome::Keep);
}

TEST_F(Dispatch, ClientsAppendOnlyTheirEventTypesForAnOpenSlot) {
    slots.open = {{2, "a"}};
    send(6, request(0, 0, 0));
    struct Case {
        const char* what;
        uint32_t type, slot;
    } refused[] = {
        {"a forged arrival", SLOT_DEVICEARRIVAL, 2}, {"a forged removal", SLOT_DEVICEREMOVE, 2},
        {"type 0", 0, 2},  {"type 103", 103, 2},    {"a slot that is not open", DATA_ADDCERT, 3},
        {"slot 0", DATA_INITTOKEN, 0},
    };
    for (const auto& c : refused) EXPECT_EQ(only(8, eventReq(c.type, c.slot)), kBadRequest) << c.what;
    EXPECT_EQ(events.GetMaxOffset(), 0u);
    EXPECT_EQ(events.GetAllEventList().GetCount(), 1u);  // the waiter heard nothing
    // The first accepted append also wakes the waiter on 6, so its take() holds two frames. back()
    // picks the acknowledgement, which is sent after the pushes.
    for (uint32_t t : {DATA_INITTOKEN, DATA_ADDCERT, DATA_DELCERT}) {
        send(8, eventReq(t, 2));
        EXPECT_EQ(take().back(), (std::pair<int, Bytes>{8, {5, 0, 2, 0x90, 0}})) << t;
    }
    EXPECT_EQ(events.GetMaxOffset(), 3u);
}

TEST_F(Dispatch, RoutingMessagesFromUntrustedPeersAreRefused) {
    allowRouting = false;
    send(6, request(0, 0, 0));
    send(7, nameReq(ULVEX_MSG_UKEYCOMMING, "k"));
    send(7, nameReq(ULVEX_MSG_UKEYREMOVE, "k"));
    // Comparing the whole list shows that the parked waiter got nothing. Slot table, arrival count
    // and ring must be untouched as well.
    EXPECT_EQ(take(), (std::vector<std::pair<int, Bytes>>{{7, kRefused}, {7, kRefused}}));
    EXPECT_TRUE(slots.open.empty());
    EXPECT_EQ(arrivals, 0);
    EXPECT_EQ(events.GetMaxOffset(), 0u);
}

}  // namespace
