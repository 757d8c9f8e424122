// Byte-level framing of the three transports: packets, wrappers and messages as the key sees them.
#include <gtest/gtest.h>
#include <libusb.h>

#include <memory>
#include <numeric>
#include <vector>

#include "BotWrappers.h"
#include "CcidMessages.h"
#include "HidFrames.h"
#include "TestRoot.h"

using namespace UlvexUsb;
using Bytes = std::vector<uint8_t>;

namespace {

// The trace log of the failure paths goes under a private root.
struct PrivateRoot : ::testing::Environment {
    void SetUp() override { root = std::make_unique<ulvex::test::TestRoot>(); }
    void TearDown() override { root.reset(); }
    std::unique_ptr<ulvex::test::TestRoot> root;
};
// Registering at static initialisation puts the environment in place before the tests run;
// googletest owns the object and deletes it.
const auto* const g_root = ::testing::AddGlobalTestEnvironment(new PrivateRoot);

// Values run upward and wrap after 255, so a byte that lands in the wrong place shows up as a
// wrong value. counting(61) ends in 61, which the one-byte second packet below relies on.
Bytes counting(size_t n, uint8_t first = 1) {
    Bytes b(n);
    std::iota(b.begin(), b.end(), first);
    return b;
}

Bytes packetOf(const Bytes& command, unsigned index) {
    Bytes p(kHidPacketSize);
    HidBuildPacket(command.data(), static_cast<unsigned>(command.size()), index, p.data());
    return p;
}

// The first n bytes of a command packet.
Bytes headOf(const Bytes& command, unsigned index, size_t n = 4) {
    const Bytes p = packetOf(command, index);
    return Bytes(p.begin(), p.begin() + n);
}

// A response packet: head bytes and data, padded to 64.
Bytes hidPacket(uint8_t b0, uint8_t b1, uint8_t seq, uint8_t count, const Bytes& data = {}) {
    // Head and data are given separately so that they can disagree. Four head bytes and 60 data
    // bytes fill the packet; resize pads shorter data with zeros.
    Bytes p{b0, b1, seq, count};
    p.insert(p.end(), data.begin(), data.end());
    p.resize(kHidPacketSize, 0);
    return p;
}

}  // namespace

TEST(HidFrames, CommandPackets) {
    const Bytes c61 = counting(61);
    // 61 bytes split as 60 + 1. Both heads carry the total 0x3D; byte 2 is the sequence, byte 3
    // the count in this packet, and only the last packet has 0x80 set in byte 0.
    ASSERT_EQ(HidPacketCount(61), 2u);
    Bytes first = packetOf(c61, 0), second = packetOf(c61, 1);
    EXPECT_EQ(Bytes(first.begin(), first.begin() + 4), (Bytes{0x00, 0x3D, 0x00, 0x3C}));
    EXPECT_EQ(Bytes(first.begin() + 4, first.end()), Bytes(c61.begin(), c61.begin() + 60));
    EXPECT_EQ(Bytes(second.begin(), second.begin() + 5), (Bytes{0x80, 0x3D, 0x01, 0x01, 61}));
    EXPECT_EQ(Bytes(second.begin() + 5, second.end()), Bytes(59, 0));  // padding

    const Bytes c60 = counting(60);
    // Exactly 60 bytes must not produce an empty second packet: the only packet is both first and
    // last, so it carries the 0x80 flag itself.
    ASSERT_EQ(HidPacketCount(60), 1u);
    EXPECT_EQ(headOf(c60, 0), (Bytes{0x80, 0x3C, 0x00, 0x3C}));

    // The longest command: 13 length bits, 137 packets, 31 bytes in the last.
    const Bytes cMax = counting(kHidMaxCommand);
    // 136 full packets hold 8160 bytes, which leaves 31 of the 8191. The total 0x1FFF fills the
    // low five bits of byte 0, and the last flag turns 0x1F into 0x9F.
    ASSERT_EQ(HidPacketCount(kHidMaxCommand), 137u);
    EXPECT_EQ(headOf(cMax, 0), (Bytes{0x1F, 0xFF, 0x00, 0x3C}));
    EXPECT_EQ(headOf(cMax, 136), (Bytes{0x9F, 0xFF, 136, 31}));

    EXPECT_EQ(HidPacketCount(0), 0u);
}

TEST(HidFrames, ResponseAcrossPackets) {
    const Bytes data = counting(70);
    // Feed returns 1 while packets are still due and 0 once the response is complete. Here 60 + 10
    // bytes reach the announced 70, and Data() holds them without the heads.
    HidResponseReader reader(256);
    EXPECT_EQ(reader.Feed(hidPacket(0x00, 70, 0, 60, Bytes(data.begin(), data.begin() + 60)).data(), 64), 1);
    EXPECT_EQ(reader.Feed(hidPacket(0x80, 70, 1, 10, Bytes(data.begin() + 60, data.end())).data(), 64), 0);
    EXPECT_EQ(reader.Data(), data);
    EXPECT_FALSE(reader.IsBusy());

    // A 15-bit total is read: bit 7 of byte 0 is the last flag, bits 0-6 the high length bits.
    HidResponseReader big(0x7FFF);
    // The total is 0x0100 = 256, so 60 bytes without the last flag leave the reader waiting.
    EXPECT_EQ(big.Feed(hidPacket(0x01, 0x00, 0, 60, counting(60)).data(), 64), 1);

    // A complete response of the single byte 0x60 means busy. Reset has to clear both the data and
    // the expected sequence, or the next packet with sequence 0 would be refused or appended.
    HidResponseReader busy(256);
    EXPECT_EQ(busy.Feed(hidPacket(0x80, 1, 0, 1, {0x60}).data(), 64), 0);
    EXPECT_TRUE(busy.IsBusy());
    busy.Reset();
    EXPECT_EQ(busy.Feed(hidPacket(0x80, 2, 0, 2, {0x90, 0x00}).data(), 64), 0);
    EXPECT_EQ(busy.Data(), (Bytes{0x90, 0x00}));
}

TEST(HidFrames, MalformedOrOversizeResponses) {
    // n is the byte count handed to Feed, which can be less than the packet holds.
    // LIBUSB_ERROR_NO_MEM marks data that would overrun the capacity or the announced total; the
    // other contradictions give LIBUSB_ERROR_OTHER.
    struct Case {
        const char* what;
        Bytes packet;
        int n;
        int expected;
    } cases[] = {
        {"total above capacity", hidPacket(0x01, 0x2C, 0, 60, counting(60)), 64, LIBUSB_ERROR_NO_MEM},  // 300 > 256
        {"count above 60", hidPacket(0x80, 61, 0, 61, counting(60)), 64, LIBUSB_ERROR_OTHER},
        {"count above the bytes read", hidPacket(0x80, 30, 0, 30, counting(30)), 20, LIBUSB_ERROR_OTHER},
        {"first sequence not 0", hidPacket(0x80, 2, 1, 2, {0x90, 0x00}), 64, LIBUSB_ERROR_OTHER},
        {"count past the total", hidPacket(0x80, 2, 0, 3, {0x90, 0x00, 0x00}), 64, LIBUSB_ERROR_NO_MEM},
        {"last packet short of the total", hidPacket(0x80, 10, 0, 2, {0x90, 0x00}), 64, LIBUSB_ERROR_OTHER},
        {"shorter than the head", hidPacket(0x80, 0, 0, 0), 3, LIBUSB_ERROR_OTHER},
    };
    for (const Case& c : cases) {
        // A new reader for each case, so that the state left by one failure cannot decide the
        // next.
        HidResponseReader reader(256);
        EXPECT_EQ(reader.Feed(c.packet.data(), c.n), c.expected) << c.what;
    }
}

TEST(BotWrappers, CommandBlockWrappers) {
    uint8_t cbw[kCbwSize];
    // Tag and transfer length are little-endian: 0x01020304 becomes 04 03 02 01 and 0x1234 becomes
    // 34 12 00 00. A six-byte command block follows, with the operation as its first byte, and
    // zeros fill up to 31 bytes.
    BuildCbw(0x01020304, 0x1234, false, kBotOpSend, cbw);
    const Bytes send{0x55, 0x53, 0x42, 0x43, 0x04, 0x03, 0x02, 0x01, 0x34, 0x12, 0, 0, 0x00, 0, 6, 0xF1,
                     0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0, 0, 0,    0, 0};
    EXPECT_EQ(Bytes(cbw, cbw + kCbwSize), send);
    BuildCbw(7, 0xFFFF, true, kBotOpReceive, cbw);
    // Byte 12 is the direction: 0x80 for data towards the host, 0x00 for the send above.
    EXPECT_EQ(Bytes(cbw + 4, cbw + 16), (Bytes{7, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0x80, 0, 6, 0xF2}));
}

TEST(BotWrappers, StatusWrapperChecks) {
    const Bytes good{0x55, 0x53, 0x42, 0x53, 9, 0, 0, 0, 0, 0, 0, 0, 0};
    // The length must be exactly 13: a byte less or a byte more fails even when the content is
    // good.
    EXPECT_TRUE(CswPassed(good.data(), 13));
    EXPECT_FALSE(CswPassed(good.data(), 12));
    Bytes longer = good;
    longer.push_back(0);
    EXPECT_FALSE(CswPassed(longer.data(), 14));
    Bytes failed = good;
    // Byte 12 is the status, and a value other than 0 means the command did not pass.
    failed[12] = 1;
    EXPECT_FALSE(CswPassed(failed.data(), 13));
    Bytes wrongSignature = good;
    wrongSignature[3] = 0x43;  // "USBC"
    EXPECT_FALSE(CswPassed(wrongSignature.data(), 13));
}

namespace {

// The announced length is separate from the data, so a test can announce more than it delivers. It
// is stored little-endian in bytes 1 to 4 of the ten-byte header.
Bytes ccidMessage(uint32_t length, const Bytes& data) {
    Bytes m{0x80, static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length >> 16),
            static_cast<uint8_t>(length >> 24), 0, 1, 0, 0, 0};
    m.insert(m.end(), data.begin(), data.end());
    return m;
}

// Copies the bytes where a USB read would put them, then reports the count. The result is 0 for a
// complete answer, 1 to go on reading, or a libusb error.
int feed(CcidResponseReader& reader, const Bytes& bytes) {
    EXPECT_LE(bytes.size(), reader.Room());
    std::copy(bytes.begin(), bytes.end(), reader.Space());
    return reader.Received(static_cast<unsigned>(bytes.size()));
}

}  // namespace

TEST(CcidMessages, XfrBlockHeader) {
    uint8_t header[kCcidHeader];
    // The length 0x0105 is written low byte first, and the sequence 0x2A goes in byte 6.
    BuildXfrBlockHeader(0x0105, 0x2A, header);
    EXPECT_EQ(Bytes(header, header + kCcidHeader), (Bytes{0x6F, 0x05, 0x01, 0, 0, 0, 0x2A, 0, 0, 0}));
}

TEST(CcidMessages, NoticesAndSplitReads) {
    CcidResponseReader reader(256);
    EXPECT_EQ(feed(reader, ccidMessage(0, {})), 1);  // time extension: not the answer
    Bytes answer = ccidMessage(4, {0x01, 0x02, 0x90, 0x00});
    // The cut after 7 bytes falls inside the ten-byte header, though the length field is already
    // complete. The reader must wait for the rest and not count the fragment as a notice.
    EXPECT_EQ(feed(reader, Bytes(answer.begin(), answer.begin() + 7)), 1);
    EXPECT_EQ(feed(reader, Bytes(answer.begin() + 7, answer.end())), 0);
    EXPECT_EQ(reader.Notices(), 1u);
    ASSERT_EQ(reader.Length(), 4u);
    EXPECT_EQ(Bytes(reader.Data(), reader.Data() + 4), (Bytes{0x01, 0x02, 0x90, 0x00}));

    // A notice and the answer in one read.
    CcidResponseReader both(256);
    Bytes joined = ccidMessage(0, {});
    joined.insert(joined.end(), answer.begin(), answer.end());
    // One call must drop the ten bytes of the notice and go on to the answer behind it, because no
    // further read would come to trigger that.
    EXPECT_EQ(feed(both, joined), 0);
    EXPECT_EQ(both.Length(), 4u);
}

TEST(CcidMessages, LengthFieldIsBounded) {
    // A length the buffer cannot hold fails at once, before more is read.
    CcidResponseReader reader(0xFFFF);
    // The caller's capacity is 0xFFFF here, so it is the reader's own buffer that refuses: header
    // and data would need one byte more than kCcidBuffer.
    EXPECT_EQ(feed(reader, ccidMessage(kCcidBuffer - kCcidHeader + 1, {})), LIBUSB_ERROR_OTHER);

    // A length above the caller's capacity fails once the whole message is in.
    CcidResponseReader small(3);
    // 4 bytes are announced for a capacity of 3, yet the first part returns 1. Reading on to the
    // end keeps the remainder from being taken for the next answer.
    EXPECT_EQ(feed(small, ccidMessage(4, {0x01, 0x02})), 1);
    EXPECT_EQ(feed(small, {0x90, 0x00}), LIBUSB_ERROR_NO_MEM);

    // The largest message fits the buffer exactly.
    CcidResponseReader largest(0xFFFF);
    EXPECT_EQ(feed(largest, ccidMessage(kCcidBuffer - kCcidHeader, Bytes(kCcidBuffer - kCcidHeader, 0x90))), 0);
}
