// Device-side framing of the three transports, driven with the bytes a host sends.
#include <gtest/gtest.h>

#include "usb/BotFraming.h"
#include "usb/CcidFraming.h"
#include "usb/HidFraming.h"

using namespace keysim;

namespace {

Bytes seqBytes(size_t n, uint8_t start = 0) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(start + i);
    return b;
}

// Records the commands and answers each with a fixed response.
struct Script {
    std::vector<Bytes> commands;
    Bytes reply{0x90, 0x00};
    Framing::Respond respond() {
        return [this](const Bytes& apdu) -> std::optional<Bytes> {
            commands.push_back(apdu);
            return reply;
        };
    }
};

Bytes hidPacket(uint8_t b0, uint8_t b1, uint8_t seq, const Bytes& data, int count = -1) {
    Bytes p(kPacketSize, 0);
    p[0] = b0;
    p[1] = b1;
    p[2] = seq;
    p[3] = static_cast<uint8_t>(count >= 0 ? count : static_cast<int>(data.size()));
    std::copy(data.begin(), data.end(), p.begin() + 4);
    return p;
}

Bytes cbw(uint32_t tag, uint32_t length, uint8_t flags, uint8_t op) {
    Bytes c{0x55, 0x53, 0x42, 0x43};
    for (uint32_t v : {tag, length})
        for (int i = 0; i < 4; ++i) c.push_back((v >> (8 * i)) & 0xFF);
    c.insert(c.end(), {flags, 0, 6, op});
    c.resize(31, 0);
    return c;
}

Bytes xfrBlock(const Bytes& apdu, uint8_t seq, uint8_t type = 0x6F, uint8_t slot = 0) {
    Bytes m{type};
    for (int i = 0; i < 4; ++i) m.push_back((apdu.size() >> (8 * i)) & 0xFF);
    m.insert(m.end(), {slot, seq, 0, 0, 0});
    m.insert(m.end(), apdu.begin(), apdu.end());
    return m;
}

}  // namespace

TEST(HidFraming, SixtyOneByteCommandInTwoPacketsAndItsResponse) {
    HidFraming f;
    Script s;
    s.reply = seqBytes(61, 0x40);
    Faults faults;
    std::deque<Bytes> in;
    const Bytes apdu = seqBytes(61);
    ASSERT_EQ(f.hostWrote(hidPacket(0x00, 0x3D, 0, Bytes(apdu.begin(), apdu.begin() + 60)), s.respond(), faults, in), kUsbOk);
    EXPECT_TRUE(s.commands.empty());
    ASSERT_EQ(f.hostWrote(hidPacket(0x80, 0x3D, 1, Bytes{apdu[60]}), s.respond(), faults, in), kUsbOk);
    ASSERT_EQ(s.commands.size(), 1u);
    EXPECT_EQ(s.commands[0], apdu);

    ASSERT_EQ(in.size(), 2u);
    EXPECT_EQ(Bytes(in[0].begin(), in[0].begin() + 4), (Bytes{0x00, 0x3D, 0x00, 0x3C}));
    EXPECT_EQ(Bytes(in[0].begin() + 4, in[0].end()), Bytes(s.reply.begin(), s.reply.begin() + 60));
    EXPECT_EQ(Bytes(in[1].begin(), in[1].begin() + 5), (Bytes{0x80, 0x3D, 0x01, 0x01, 0x7C}));
    EXPECT_EQ(in[1].size(), kPacketSize);
}

TEST(HidFraming, SixtyByteCommandIsOneLastPacket) {
    HidFraming f;
    Script s;
    Faults faults;
    std::deque<Bytes> in;
    ASSERT_EQ(f.hostWrote(hidPacket(0x80, 60, 0, seqBytes(60)), s.respond(), faults, in), kUsbOk);
    ASSERT_EQ(s.commands.size(), 1u);
    ASSERT_EQ(in.size(), 1u);
    EXPECT_EQ(Bytes(in[0].begin(), in[0].begin() + 6), (Bytes{0x80, 0x02, 0x00, 0x02, 0x90, 0x00}));
}

TEST(HidFraming, LongLengthsUseTheHighBits) {
    HidFraming f;
    Script s;
    s.reply = seqBytes(300);
    Faults faults;
    std::deque<Bytes> in;
    const Bytes apdu = seqBytes(300);
    for (unsigned i = 0; i < 5; ++i) {
        const uint8_t b0 = static_cast<uint8_t>((i == 4 ? 0x80 : 0) | 0x01);
        ASSERT_EQ(f.hostWrote(hidPacket(b0, 0x2C, i, Bytes(apdu.begin() + 60 * i, apdu.begin() + 60 * (i + 1))),
                              s.respond(), faults, in), kUsbOk);
    }
    ASSERT_EQ(s.commands.size(), 1u);
    EXPECT_EQ(s.commands[0], apdu);
    ASSERT_EQ(in.size(), 5u);
    EXPECT_EQ(in[0][0], 0x01);
    EXPECT_EQ(in[0][1], 0x2C);
    EXPECT_EQ(in[4][0], 0x81);
    EXPECT_EQ(in[4][2], 4);
}

TEST(HidFraming, MalformedPacketsAreRefusedAndDropThePartialCommand) {
    struct Case {
        const char* what;
        std::vector<Bytes> packets;
    };
    const Bytes d60 = seqBytes(60);
    const std::vector<Case> cases = {
        {"first sequence not 0", {hidPacket(0x80, 5, 1, seqBytes(5))}},
        {"count above 60", {hidPacket(0x00, 70, 0, d60, 61)}},
        {"count past the bytes written", {Bytes{0x80, 5, 0, 5, 1, 2}}},
        {"more data than the total", {hidPacket(0x80, 4, 0, seqBytes(5))}},
        {"last flag before the total", {hidPacket(0x80, 61, 0, d60)}},
        {"total reached without last flag", {hidPacket(0x00, 60, 0, d60)}},
        {"sequence skipped", {hidPacket(0x00, 121, 0, d60), hidPacket(0x80, 121, 2, Bytes(1, 1))}},
        {"total changes mid-command", {hidPacket(0x00, 121, 0, d60), hidPacket(0x00, 122, 1, d60)}},
        {"restart with a bad first packet", {hidPacket(0x00, 121, 0, d60), hidPacket(0x80, 5, 0, seqBytes(6))}},
        {"short write", {Bytes{0x80, 1, 0}}},
        {"empty command", {hidPacket(0x80, 0, 0, {})}},
    };
    for (const auto& c : cases) {
        HidFraming f;
        Script s;
        Faults faults;
        std::deque<Bytes> in;
        int last = kUsbOk;
        for (const auto& p : c.packets) last = f.hostWrote(p, s.respond(), faults, in);
        EXPECT_EQ(last, kUsbPipe) << c.what;
        EXPECT_TRUE(s.commands.empty()) << c.what;
        EXPECT_TRUE(in.empty()) << c.what;
        // The device recovers on the next well-formed command.
        EXPECT_EQ(f.hostWrote(hidPacket(0x80, 2, 0, Bytes{0xAA, 0xBB}), s.respond(), faults, in), kUsbOk) << c.what;
        EXPECT_EQ(s.commands.size(), 1u) << c.what;
    }
}

TEST(HidFraming, SequenceZeroStartsTheCommandOver) {
    HidFraming f;
    Script s;
    Faults faults;
    std::deque<Bytes> in;
    ASSERT_EQ(f.hostWrote(hidPacket(0x00, 121, 0, seqBytes(60)), s.respond(), faults, in), kUsbOk);
    ASSERT_EQ(f.hostWrote(hidPacket(0x80, 2, 0, Bytes{0xAA, 0xBB}), s.respond(), faults, in), kUsbOk);
    ASSERT_EQ(s.commands.size(), 1u);
    EXPECT_EQ(s.commands[0], (Bytes{0xAA, 0xBB}));
}

TEST(HidFraming, FaultsShapeTheNextResponseOnly) {
    HidFraming f;
    Script s;
    Faults faults;
    faults.hidBusy = 2;
    faults.announcedLength = 300;
    std::deque<Bytes> in;
    ASSERT_EQ(f.hostWrote(hidPacket(0x80, 1, 0, Bytes{0x01}), s.respond(), faults, in), kUsbOk);
    ASSERT_EQ(in.size(), 3u);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(Bytes(in[i].begin(), in[i].begin() + 5), (Bytes{0x80, 0x01, 0x00, 0x01, 0x60}));
    EXPECT_EQ(Bytes(in[2].begin(), in[2].begin() + 6), (Bytes{0x81, 0x2C, 0x00, 0x02, 0x90, 0x00}));

    in.clear();
    faults.hidShortPacket = 5;
    faults.hidPacketCount = 61;
    faults.hidFirstSequence = 1;
    ASSERT_EQ(f.hostWrote(hidPacket(0x80, 1, 0, Bytes{0x01}), s.respond(), faults, in), kUsbOk);
    ASSERT_EQ(in.size(), 1u);
    EXPECT_EQ(in[0], (Bytes{0x80, 0x02, 0x01, 61, 0x90}));

    in.clear();
    ASSERT_EQ(f.hostWrote(hidPacket(0x80, 1, 0, Bytes{0x01}), s.respond(), faults, in), kUsbOk);
    ASSERT_EQ(in.size(), 1u);
    EXPECT_EQ(in[0].size(), kPacketSize);
    EXPECT_EQ(Bytes(in[0].begin(), in[0].begin() + 4), (Bytes{0x80, 0x02, 0x00, 0x02}));
}

TEST(BotFraming, ExchangeEchoesTheTagAndPrefixesTheLength) {
    BotFraming f;
    Script s;
    Faults faults;
    std::deque<Bytes> in;
    const Bytes apdu{0x00, 0xA4, 0x00, 0x00, 0x02, 0xDF, 0x20};
    ASSERT_EQ(f.hostWrote(cbw(7, 7, 0x00, 0xF1), s.respond(), faults, in), kUsbOk);
    ASSERT_EQ(f.hostWrote(Bytes(apdu.begin(), apdu.begin() + 3), s.respond(), faults, in), kUsbOk);
    ASSERT_EQ(f.hostWrote(Bytes(apdu.begin() + 3, apdu.end()), s.respond(), faults, in), kUsbOk);
    ASSERT_EQ(s.commands.size(), 1u);
    EXPECT_EQ(s.commands[0], apdu);
    ASSERT_EQ(in.size(), 1u);
    EXPECT_EQ(in[0], BotFraming::csw(7, 0, 0));
    in.clear();

    ASSERT_EQ(f.hostWrote(cbw(7, 256, 0x80, 0xF2), s.respond(), faults, in), kUsbOk);
    ASSERT_EQ(in.size(), 2u);
    EXPECT_EQ(in[0], (Bytes{0x00, 0x02, 0x90, 0x00}));
    EXPECT_EQ(in[1], BotFraming::csw(7, 252, 0));
    EXPECT_EQ(in[1], (Bytes{0x55, 0x53, 0x42, 0x53, 7, 0, 0, 0, 252, 0, 0, 0, 0}));
}

TEST(BotFraming, RefusesBrokenWrappersAndMismatchedPhases) {
    Script s;
    Faults faults;
    std::deque<Bytes> in;
    {
        BotFraming f;
        Bytes bad = cbw(1, 4, 0x00, 0xF1);
        bad[0] = 'X';
        EXPECT_EQ(f.hostWrote(bad, s.respond(), faults, in), kUsbPipe);
        EXPECT_EQ(f.hostWrote(Bytes(30, 0), s.respond(), faults, in), kUsbPipe);
        EXPECT_TRUE(in.empty());
    }
    {
        BotFraming f;  // more data than announced
        ASSERT_EQ(f.hostWrote(cbw(1, 2, 0x00, 0xF1), s.respond(), faults, in), kUsbOk);
        EXPECT_EQ(f.hostWrote(Bytes{1, 2, 3}, s.respond(), faults, in), kUsbPipe);
        EXPECT_TRUE(s.commands.empty());
    }
    {
        BotFraming f;  // a receive under another tag, and a receive with no send
        ASSERT_EQ(f.hostWrote(cbw(3, 1, 0x00, 0xF1), s.respond(), faults, in), kUsbOk);
        ASSERT_EQ(f.hostWrote(Bytes{0x00}, s.respond(), faults, in), kUsbOk);
        in.clear();
        ASSERT_EQ(f.hostWrote(cbw(4, 64, 0x80, 0xF2), s.respond(), faults, in), kUsbOk);
        ASSERT_EQ(in.size(), 1u);
        EXPECT_EQ(in[0], BotFraming::csw(4, 64, 1));
    }
}

TEST(BotFraming, ResponseLargerThanTheTransferFailsItsStatus) {
    BotFraming f;
    Script s;
    s.reply = seqBytes(20);
    Faults faults;
    faults.badCsw = 1;
    std::deque<Bytes> in;
    ASSERT_EQ(f.hostWrote(cbw(9, 1, 0x00, 0xF1), s.respond(), faults, in), kUsbOk);
    ASSERT_EQ(f.hostWrote(Bytes{0x01}, s.respond(), faults, in), kUsbOk);
    ASSERT_EQ(in.size(), 1u);
    EXPECT_EQ(Bytes(in[0].begin(), in[0].begin() + 4), (Bytes{'U', 'S', 'B', 'X'}));  // the armed bad CSW
    in.clear();
    ASSERT_EQ(f.hostWrote(cbw(9, 10, 0x80, 0xF2), s.respond(), faults, in), kUsbOk);
    ASSERT_EQ(in.size(), 2u);
    EXPECT_EQ(in[0].size(), 10u);
    EXPECT_EQ(in[1], BotFraming::csw(9, 0, 1));
}

TEST(CcidFraming, XfrBlockInPiecesIsAnsweredWithItsSequence) {
    CcidFraming f;
    Script s;
    s.reply = seqBytes(100);
    Faults faults;
    faults.ccidTimeExtensions = 2;
    std::deque<Bytes> in;
    const Bytes apdu = seqBytes(70);
    const Bytes msg = xfrBlock(apdu, 0x2A);
    ASSERT_EQ(f.hostWrote(Bytes(msg.begin(), msg.begin() + 64), s.respond(), faults, in), kUsbOk);
    EXPECT_TRUE(in.empty());
    ASSERT_EQ(f.hostWrote(Bytes(msg.begin() + 64, msg.end()), s.respond(), faults, in), kUsbOk);
    ASSERT_EQ(s.commands.size(), 1u);
    EXPECT_EQ(s.commands[0], apdu);
    ASSERT_EQ(in.size(), 3u);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(in[i], (Bytes{0x80, 0, 0, 0, 0, 0, 0x2A, 0x80, 0x01, 0}));
    EXPECT_EQ(Bytes(in[2].begin(), in[2].begin() + 10), (Bytes{0x80, 100, 0, 0, 0, 0, 0x2A, 0, 0, 0}));
    EXPECT_EQ(Bytes(in[2].begin() + 10, in[2].end()), s.reply);
}

TEST(CcidFraming, RefusesWhatItCannotServe) {
    Script s;
    Faults faults;
    std::deque<Bytes> in;
    CcidFraming f;
    ASSERT_EQ(f.hostWrote(xfrBlock({}, 1, 0x62), s.respond(), faults, in), kUsbOk);  // power on: not served
    ASSERT_EQ(f.hostWrote(xfrBlock({0x00}, 2, 0x6F, 1), s.respond(), faults, in), kUsbOk);  // slot 1
    Bytes huge = xfrBlock({}, 3);
    huge[1] = 0xA1;  // 8097 bytes announced
    huge[2] = 0x1F;
    ASSERT_EQ(f.hostWrote(huge, s.respond(), faults, in), kUsbOk);
    EXPECT_TRUE(s.commands.empty());
    ASSERT_EQ(in.size(), 3u);
    EXPECT_EQ(in[0], (Bytes{0x81, 0, 0, 0, 0, 0, 1, 0x40, 0x00, 0}));
    EXPECT_EQ(in[1], (Bytes{0x80, 0, 0, 0, 0, 0, 2, 0x40, 0x05, 0}));
    EXPECT_EQ(in[2], (Bytes{0x80, 0, 0, 0, 0, 0, 3, 0x40, 0x01, 0}));
}
