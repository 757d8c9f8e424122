// The key as a device: claims, kernel drivers, session ends, waiting reads and the fault hooks.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "usb/UsbKey.h"

using namespace keysim;

namespace {

// The counters are atomic because one test calls into the key from a second thread while the main
// thread sits in a read.
struct CountingCard : ApduHandler {
    std::atomic<int> commands{0}, sessionEnds{0};
    Bytes transmit(const Bytes&) override {
        ++commands;
        return {0x90, 0x00};
    }
    void endSession() override { ++sessionEnds; }
};

// Every key made in a test shares this one card, so its counts run on across keys; gtest builds a
// new fixture, with counts at zero, for each test.
struct KeyFixture : ::testing::Test {
    std::shared_ptr<CountingCard> card = std::make_shared<CountingCard>();
    std::unique_ptr<UsbKey> make(TransportClass t) {
        KeyIdentity id;
        id.transport = t;
        return std::make_unique<UsbKey>(id, card);
    }
    // A one-byte command in the HID framing.
    static Bytes hidCommand() {
        Bytes p(64, 0);
        p[0] = 0x80;
        p[1] = 1;
        p[3] = 1;
        return p;
    }
};

}  // namespace

TEST_F(KeyFixture, DescriptorsNameTheClassAndTwoEndpoints) {
    for (auto t : {TransportClass::Hid, TransportClass::BulkOnly, TransportClass::Ccid}) {
        auto key = make(t);
        const Bytes dev = key->deviceDescriptor();
        ASSERT_EQ(dev.size(), 18u);
        // idVendor is stored low byte first: 0x80 at offset 8 and 0x17 at offset 9 give 0x1780.
        EXPECT_EQ(dev[8] | (dev[9] << 8), 0x1780);
        const Bytes cfg = key->configDescriptor();
        EXPECT_EQ(cfg[2] | (cfg[3] << 8), static_cast<int>(cfg.size()));
        // The interface descriptor follows the 9-byte configuration descriptor, hence the 9 in
        // both offsets.
        EXPECT_EQ(cfg[9 + 4], 2);  // bNumEndpoints
        // The enum's numeric value is the interface class byte itself, so renumbering
        // TransportClass would change what the key reports.
        EXPECT_EQ(cfg[9 + 5], static_cast<uint8_t>(t));
        // The two endpoint descriptors close the configuration: in first, then out.
        const size_t ep1 = cfg.size() - 14, ep2 = cfg.size() - 7;
        EXPECT_EQ(cfg[ep1 + 1], 0x05);
        // Bit 7 of an endpoint address marks the in direction: 0x81 is endpoint 1 in, 0x02 is
        // endpoint 2 out.
        EXPECT_EQ(cfg[ep1 + 2], 0x81);
        EXPECT_EQ(cfg[ep2 + 2], 0x02);
    }
}

TEST_F(KeyFixture, ClaimNeedsTheKernelDriverDetachedAndOneOwner) {
    auto hid = make(TransportClass::Hid);
    EXPECT_EQ(hid->kernelDriverActive(0), 1);
    EXPECT_EQ(hid->claim(1, 0), kUsbBusy);
    EXPECT_EQ(hid->detachKernelDriver(0), kUsbOk);
    EXPECT_EQ(hid->detachKernelDriver(0), kUsbNotFound);
    // Both calls count, including the second one, which found no driver left to detach.
    EXPECT_EQ(hid->detachCount(), 2u);
    EXPECT_EQ(hid->claim(1, 1), kUsbNotFound);
    EXPECT_EQ(hid->claim(1, 0), kUsbOk);
    EXPECT_EQ(hid->claim(2, 0), kUsbBusy);
    // A release by someone other than the owner is refused and leaves the claim in place, as the
    // owner's own release then shows.
    EXPECT_EQ(hid->release(2, 0), kUsbNotFound);
    EXPECT_EQ(hid->release(1, 0), kUsbOk);
    // Only the successful release has ended a session; the refused claims and the refused release
    // added nothing.
    EXPECT_EQ(card->sessionEnds, 1);
    EXPECT_EQ(hid->claim(2, 0), kUsbOk);
    hid->close(2);
    // Closing while holding the claim ends the session too, without a release first.
    EXPECT_EQ(card->sessionEnds, 2);
    hid->close(3);  // closing without a claim leaves the session alone
    EXPECT_EQ(card->sessionEnds, 2);

    auto ccid = make(TransportClass::Ccid);
    EXPECT_EQ(ccid->kernelDriverActive(0), 0);
    ASSERT_TRUE(ccid->armFault(FaultKind::ClaimFailures, 3));
    // Each refused claim uses up one of the three armed failures, so the fourth goes through.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(ccid->claim(1, 0), kUsbBusy);
    EXPECT_EQ(ccid->claim(1, 0), kUsbOk);
}

TEST_F(KeyFixture, TransfersNeedTheClaimAndTheRightEndpoint) {
    auto key = make(TransportClass::Ccid);
    Bytes out;
    // The claim is missing here, and a read by a second client below gets the same kUsbIo although
    // the interface is claimed by the first.
    EXPECT_EQ(key->write(1, kEndpointOut, {0x6F}), kUsbIo);
    ASSERT_EQ(key->claim(1, 0), kUsbOk);
    EXPECT_EQ(key->write(1, kEndpointIn, {0x6F}), kUsbInvalidParam);
    EXPECT_EQ(key->read(1, kEndpointOut, 64, 10, out), kUsbInvalidParam);
    EXPECT_EQ(key->read(2, kEndpointIn, 64, 10, out), kUsbIo);
}

TEST_F(KeyFixture, ReadsWaitForTheTimeOutAndReturnMessagesInPieces) {
    auto key = make(TransportClass::Ccid);
    ASSERT_EQ(key->claim(1, 0), kUsbOk);
    Bytes out;
    EXPECT_EQ(key->read(1, kEndpointIn, 64, 30, out), kUsbTimeout);
    ASSERT_EQ(key->write(1, kEndpointOut, {0x6F, 1, 0, 0, 0, 0, 5, 0, 0, 0, 0xAB}), kUsbOk);
    ASSERT_EQ(key->read(1, kEndpointIn, 4, 30, out), kUsbOk);
    // The 12-byte answer is handed out by read size: 4 bytes now, the other 8 stay queued for the
    // next read. The 5 written at index 6 returns at index 6, and the last two bytes are the
    // card's.
    EXPECT_EQ(out, (Bytes{0x80, 2, 0, 0}));
    ASSERT_EQ(key->read(1, kEndpointIn, 64, 30, out), kUsbOk);
    EXPECT_EQ(out, (Bytes{0, 0, 5, 0, 0, 0, 0x90, 0x00}));

    // Silent reads wait out their time-out even with the answer ready.
    ASSERT_TRUE(key->armFault(FaultKind::SilentReads, 2));
    ASSERT_EQ(key->write(1, kEndpointOut, {0x6F, 1, 0, 0, 0, 0, 6, 0, 0, 0, 0xAB}), kUsbOk);
    EXPECT_EQ(key->read(1, kEndpointIn, 64, 20, out), kUsbTimeout);
    EXPECT_EQ(key->read(1, kEndpointIn, 64, 20, out), kUsbTimeout);
    EXPECT_EQ(key->read(1, kEndpointIn, 64, 20, out), kUsbOk);
    // The two silent reads did not consume the answer: all 12 bytes are still there.
    EXPECT_EQ(out.size(), 12u);
}

TEST_F(KeyFixture, UnplugEndsAWaitingRead) {
    auto key = make(TransportClass::Hid);
    ASSERT_EQ(key->detachKernelDriver(0), kUsbOk);
    ASSERT_EQ(key->claim(1, 0), kUsbOk);
    // Without the held response the read would return the answer at once and never be waiting when
    // the key is pulled.
    ASSERT_TRUE(key->armFault(FaultKind::HoldResponse, 1));
    ASSERT_EQ(key->write(1, kEndpointOut, hidCommand()), kUsbOk);
    EXPECT_EQ(card->commands, 1);
    // The delay lets the main thread reach its read first. Should the unplug win anyway, the read
    // still gives kUsbNoDevice, so the test does not depend on timing to pass.
    std::thread puller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        key->unplug();
    });
    Bytes out;
    EXPECT_EQ(key->read(1, kEndpointIn, 64, 0, out), kUsbNoDevice);  // no time-out: only the unplug ends it
    puller.join();
    EXPECT_EQ(key->write(1, kEndpointOut, hidCommand()), kUsbNoDevice);
    EXPECT_EQ(key->release(1, 0), kUsbNoDevice);
    key->close(1);
}

TEST_F(KeyFixture, AbandonedReadStopsWaiting) {
    auto key = make(TransportClass::Ccid);
    ASSERT_EQ(key->claim(1, 0), kUsbOk);
    std::atomic<bool> gone{false};
    std::thread t([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        gone = true;
    });
    Bytes out;
    // Nothing was written and there is no time-out, so only the predicate can end this read.
    // Setting the flag does not notify the key, so the read has to keep asking the predicate while
    // it waits.
    EXPECT_EQ(key->read(1, kEndpointIn, 64, 0, out, [&] { return gone.load(); }), kUsbIo);
    t.join();
}

TEST_F(KeyFixture, UnplugOnCommandPullsTheKeyAndTellsTheBus) {
    auto key = make(TransportClass::Hid);
    ASSERT_EQ(key->detachKernelDriver(0), kUsbOk);
    ASSERT_EQ(key->claim(1, 0), kUsbOk);
    int told = 0;
    key->setSelfUnplugListener([&] { ++told; });
    ASSERT_TRUE(key->armFault(FaultKind::UnplugOnCommand, 1));
    // The write itself still succeeds; the loss of the key shows in the listener, in plugged() and
    // in the next read.
    EXPECT_EQ(key->write(1, kEndpointOut, hidCommand()), kUsbOk);
    // Checked straight after the write, so the listener must have run by the time write returns.
    EXPECT_EQ(told, 1);
    // The key goes before the command reaches the card, unlike UnplugAfterCommands, where the last
    // command is still carried out.
    EXPECT_EQ(card->commands, 0);
    EXPECT_FALSE(key->plugged());
    Bytes out;
    EXPECT_EQ(key->read(1, kEndpointIn, 64, 0, out), kUsbNoDevice);
}

TEST_F(KeyFixture, CountedFaultsFireAfterTheNthCarriedOutCommand) {
    for (FaultKind kind : {FaultKind::UnplugAfterCommands, FaultKind::HoldAfterCommands}) {
        // The card outlives each pass of the loop; without the reset the second pass would count 6
        // instead of 3.
        card->commands = 0;
        auto key = make(TransportClass::Hid);
        ASSERT_EQ(key->detachKernelDriver(0), kUsbOk);
        ASSERT_EQ(key->claim(1, 0), kUsbOk);
        int told = 0;
        key->setSelfUnplugListener([&] { ++told; });
        EXPECT_FALSE(key->armFault(kind, 0)) << "a count below 1 arms nothing";
        ASSERT_TRUE(key->armFault(kind, 3));
        Bytes out;
        for (int i = 0; i < 2; ++i) {
            ASSERT_EQ(key->write(1, kEndpointOut, hidCommand()), kUsbOk);
            ASSERT_EQ(key->read(1, kEndpointIn, 64, 100, out), kUsbOk) << "command " << i + 1 << " is answered";
        }
        EXPECT_EQ(key->write(1, kEndpointOut, hidCommand()), kUsbOk);
        EXPECT_EQ(card->commands, 3) << "the third command is carried out";
        if (kind == FaultKind::UnplugAfterCommands) {
            EXPECT_EQ(told, 1);
            EXPECT_FALSE(key->plugged());
            EXPECT_EQ(key->read(1, kEndpointIn, 64, 0, out), kUsbNoDevice);
        } else {
            EXPECT_EQ(told, 0);
            // The key stays plugged in here, so this read needs a finite time-out: with 0 it would
            // never return.
            EXPECT_EQ(key->read(1, kEndpointIn, 64, 100, out), kUsbTimeout) << "its answer never comes";
            // Used up: the next command is answered again.
            ASSERT_EQ(key->write(1, kEndpointOut, hidCommand()), kUsbOk);
            EXPECT_EQ(key->read(1, kEndpointIn, 64, 100, out), kUsbOk);
        }
    }
}
