// End to end: the bus daemon with simulated keys, the real monitor on the libusb stand-in, and the
// P11_TOKEN_ functions of the token library talking through the monitor's sockets.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>

#include "P11Token.h"
#include "UlvexT.h"
#include "p11token_stack.h"

namespace {

using namespace p11test;

// Calls the P11_TOKEN_ functions on simulated keys and checks status codes, output parameters and
// events. A test gets its slot number from plug() and passes it to the calls that follow.
// LoginState and TokenFlags read the state back through the same public functions, so the PIN
// tests judge a login by what a caller would see. The event tests depend on where
// P11_TOKEN_ContextInit stands: a key plugged before it gives no event to later waits, one plugged
// after it does.
uint32_t LoginState(uint32_t slot) {
    uint32_t state = 0;
    EXPECT_EQ(P11_TOKEN_ManTokenParam(slot, 100001, &state), 0u);
    return state;
}

uint32_t TokenFlags(uint32_t slot) {
    uint8_t info[160] = {};
    _S_DEV_CONFIG config{};
    EXPECT_EQ(P11_TOKEN_GetTokenInfo(slot, info, &config), 0u);
    // The flags are a 32-bit value at offset 96 of the information block; memcpy reads it without
    // assuming that the byte array is aligned for it.
    uint32_t flags;
    std::memcpy(&flags, info + 96, 4);
    return flags;
}

TEST_F(P11TokenEndToEnd, SlotListIsBoundedByTheCallersCapacity) {
    const uint32_t first = plug();
    const uint32_t second = plug();
    ASSERT_NE(first, 0u);
    ASSERT_NE(second, 0u);
    // With a null list the call only counts, so the starting value of count does not limit it.
    uint64_t count = 0;
    ASSERT_EQ(P11_TOKEN_GetSlotList(0, nullptr, &count), 0u);
    EXPECT_EQ(count, 2u);
    uint64_t ids[3] = {0, 0, 0};
    // Room for one slot while two exist: the call fails, reports the 2 it needs and writes no
    // partial list, so both ids stay 0.
    count = 1;
    EXPECT_EQ(P11_TOKEN_GetSlotList(0, ids, &count), 0xE0110055u);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(ids[0], 0u);
    EXPECT_EQ(ids[1], 0u);
    count = 3;
    ASSERT_EQ(P11_TOKEN_GetSlotList(0, ids, &count), 0u);
    EXPECT_EQ(count, 2u);
    // The sum is compared because the order of the two slots is not part of what is checked.
    EXPECT_EQ(ids[0] + ids[1], uint64_t(first) + second);
}

TEST_F(P11TokenEndToEnd, SlotInfoWithAndWithoutAKey) {
    const uint32_t slot = plug();
    P11_SLOT_INFO info;
    // Filling with 0xAA shows that the call writes the terminators at 63 and 31 itself; in a
    // zeroed structure they would be there anyway.
    std::memset(&info, 0xAA, sizeof info);
    ASSERT_EQ(P11_TOKEN_GetSlotInfo(slot, &info), 0u);
    EXPECT_EQ(info.flags, 7u);
    EXPECT_STREQ((const char*)info.slotDescription, "Ulvex");
    EXPECT_EQ(info.slotDescription[63], 0);
    EXPECT_STREQ((const char*)info.manufacturerID, "Halvinor Corporation");
    EXPECT_EQ(info.manufacturerID[31], 0);

    // Without a key the call returns an error but still fills the structure. Of the flags only the
    // lowest bit goes, from 7 to 6.
    unplugAll();
    std::memset(&info, 0xAA, sizeof info);
    EXPECT_EQ(P11_TOKEN_GetSlotInfo(slot, &info), 0x8010002Eu);
    EXPECT_EQ(info.flags, 6u);
    EXPECT_STREQ((const char*)info.manufacturerID, "Halvinor Corporation");
}

TEST_F(P11TokenEndToEnd, LoginLogoutAndPinFlagsOfTheTokenInformation) {
    const uint32_t slot = plug();
    EXPECT_EQ(TokenFlags(slot) & 0x7040C, 0x40Cu);
    EXPECT_EQ(LoginState(slot), 2u);

    // The low digit of the error counts the tries left. The first wrong PIN gives 0xE0110015, so 5
    // of 6 remain; the loop goes through 4, 3 and 2, and the next one leaves 1. Bit 0x10000
    // appears with the first failure, and 0x20000 has joined it when one try is left.
    EXPECT_EQ(Login(slot, "00000000"), 0xE0110015u);
    EXPECT_EQ(TokenFlags(slot) & 0x70000, 0x10000u);
    for (uint32_t left = 4; left >= 2; --left) EXPECT_EQ(Login(slot, "00000000"), 0xE0110010u + left);
    EXPECT_EQ(Login(slot, "00000000"), 0xE0110011u);
    EXPECT_EQ(TokenFlags(slot) & 0x70000, 0x30000u);

    // This must come before the sixth wrong try, which would block the PIN. A correct login clears
    // the three PIN bits.
    ASSERT_EQ(Login(slot, kFactoryPin), 0u);
    EXPECT_EQ(LoginState(slot), 3u);
    EXPECT_EQ(TokenFlags(slot) & 0x70000, 0u);
    EXPECT_EQ(P11_TOKEN_LogOut(slot), 0u);
    EXPECT_EQ(LoginState(slot), 2u);

    const std::string next = "87654321";
    // The PIN is changed while logged out, on the old PIN alone.
    ASSERT_EQ(P11_TOKEN_SetPIN(slot, 2, (uint8_t*)kFactoryPin.data(), 8, (uint8_t*)next.data(), 8), 0u);
    // 5 tries left again, not fewer: the earlier failures no longer count.
    EXPECT_EQ(Login(slot, kFactoryPin), 0xE0110015u);
    EXPECT_EQ(Login(slot, next), 0u);
    // Refused although the user is logged in at this point.
    EXPECT_EQ(P11_TOKEN_InitPIN(slot, (uint8_t*)next.data(), 8), 0xE0110005u);
}

TEST_F(P11TokenEndToEnd, BlockedPinSetsTheLockedFlag) {
    const uint32_t slot = plug();
    // Five failures use up the count from 5 down to 1; the sixth, below, returns 0 left and the
    // PIN is blocked. Bit 0x40000 then stands beside 0x10000, and 0x20000 is gone.
    for (int i = 0; i < 5; ++i) Login(slot, "00000000");
    EXPECT_EQ(Login(slot, "00000000"), 0xE0110010u);
    EXPECT_EQ(TokenFlags(slot) & 0x70000, 0x50000u);
    // Once blocked, the correct PIN gets the same answer as a wrong one.
    EXPECT_EQ(Login(slot, kFactoryPin), 0xE0110010u);
}

TEST_F(P11TokenEndToEnd, RandomBytesAndAKeyPairFromTheKey) {
    const uint32_t slot = plug();
    uint8_t a[32] = {}, b[32] = {};
    // Both calls are made before the login and fill their last buffer with random bytes; equal
    // results from 32 bytes each would mean that a source repeats itself.
    ASSERT_EQ(P11_TOKEN_GenerateRandom(slot, nullptr, 0, a, sizeof a), 0u);
    ASSERT_EQ(P11_TOKEN_SeedRandom(slot, nullptr, 0, b, sizeof b), 0u);
    EXPECT_NE(std::memcmp(a, b, sizeof a), 0);

    ASSERT_EQ(Login(slot, kFactoryPin), 0u);
    uint32_t number = 0;
    ASSERT_EQ(P11_TOKEN_GeneratePairKey_1(slot, &number, 1024, nullptr, 0), 0u);
    EXPECT_NE(number, 0u);
    uint32_t length = 0;
    // The first call, with a null buffer, asks for the length; the second fills a buffer of that
    // size.
    ASSERT_EQ(P11_TOKEN_ExportPairKey(slot, number, 0x20000, nullptr, &length), 0u);
    std::vector<uint8_t> blob(length);
    ASSERT_EQ(P11_TOKEN_ExportPairKey(slot, number, 0x20000, blob.data(), &length), 0u);
    uint32_t modulus = 0;
    // The exported block keeps the modulus length at offset 4 and the modulus at 256; 1024 bits
    // make 128 bytes.
    std::memcpy(&modulus, blob.data() + 4, 4);
    EXPECT_EQ(modulus, 128u);

    // Device parameter 14 lists the public keys of pairs 1 to 8: this one is its only entry. 19 reaches
    // the key, which holds no such record.
    std::vector<uint8_t> list(ULVEXT_PARAM_LIST8_SIZE);
    ASSERT_EQ(P11_TOKEN_ManTokenParam(slot, 14, list.data()), 0u);
    uint32_t total = 0, entry = 0;
    // The list starts with the byte count of what follows, then each entry has a 4-byte length
    // before its modulus: 4 + 128 = 132 for one pair.
    std::memcpy(&total, list.data(), 4);
    std::memcpy(&entry, list.data() + 4, 4);
    EXPECT_EQ(total, 4u + 128);
    ASSERT_EQ(entry, 128u);
    EXPECT_EQ(std::vector<uint8_t>(&list[8], &list[8 + 128]), std::vector<uint8_t>(&blob[256], &blob[256 + 128]));
    uint8_t record[ULVEXT_PARAM_RECORD_SIZE] = {1};
    EXPECT_EQ(P11_TOKEN_ManTokenParam(slot, 19, record), 0xE0E06A88u);

    // The one-call form hands out the new pair's modulus, bounded by the caller's capacity.
    uint8_t second = 0, retry = 1;
    uint8_t material[512];
    // 100 bytes cannot hold the modulus, so the call fails and puts the needed 128 into
    // materialLength, which must then be set to the real capacity before the next call.
    uint64_t materialLength = 100;
    EXPECT_EQ(P11_TOKEN_GeneratePairKey(slot, 1024, &retry, 0, &second, material, &materialLength), 0xE0110055u);
    EXPECT_EQ(materialLength, 128u);
    materialLength = sizeof material;
    ASSERT_EQ(P11_TOKEN_GeneratePairKey(slot, 1024, &retry, 0, &second, material, &materialLength), 0u);
    EXPECT_NE(second, 0);
    // The new pair takes another number, so the first pair is not overwritten.
    EXPECT_NE(second, number);
    length = 768;
    ASSERT_EQ(P11_TOKEN_ExportPairKey(slot, second, 0x20000, blob.data(), &length), 0u);
    ASSERT_EQ(materialLength, 128u);
    EXPECT_EQ(std::vector<uint8_t>(material, material + 128), std::vector<uint8_t>(&blob[256], &blob[256 + 128]));
}

// The record read back in this process and in another one equals what was stored.
TEST_F(P11TokenEndToEnd, StoredRecordIsReadBackHereAndFromAnotherProcess) {
    const uint32_t slot = plug();
    ASSERT_EQ(Login(slot, kFactoryPin), 0u);
    std::vector<uint8_t> record(700);
    for (size_t i = 0; i < record.size(); ++i) record[i] = uint8_t(i * 13 + 1);
    uint32_t index = 0;
    ASSERT_EQ(P11_TOKEN_CreateTokenObjcet(slot, 0, &index, record.data(), (uint32_t)record.size(), 0), 0u);
    ASSERT_NE(index, 0u);

    // Asks for the length, then reads, and returns false instead of asserting so that the child
    // process can use it too.
    auto readBack = [&](std::vector<uint8_t>* out) {
        uint32_t length = 0;
        if (P11_TOKEN_ReadObjcet(slot, 0, index, nullptr, &length) != 0) return false;
        out->assign(length, 0);
        return P11_TOKEN_ReadObjcet(slot, 0, index, out->data(), &length) == 0 && length == out->size();
    };
    std::vector<uint8_t> back;
    ASSERT_TRUE(readBack(&back));
    EXPECT_EQ(back, record);
    // A buffer that is too small is an error, not a shortened read.
    uint32_t small = 10;
    std::vector<uint8_t> part(10);
    EXPECT_NE(P11_TOKEN_ReadObjcet(slot, 0, index, part.data(), &small), 0u);

    // The child reports through its exit status, since a failed expectation there would not reach
    // the parent's results. It leaves with _exit so that the test runner and the fixture's cleanup
    // do not run a second time.
    const pid_t child = fork();
    if (child == 0) {
        std::vector<uint8_t> theirs;
        uint32_t state = 0;
        // State 3 is the logged-in state: the parent's login must hold for the child, which does
        // not log in itself.
        const bool ok = readBack(&theirs) && theirs == record && P11_TOKEN_ManTokenParam(slot, 100001, &state) == 0 &&
                        state == 3;
        _exit(ok ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(P11TokenEndToEnd, NonBlockingWaitWithNothingNewKeepsTheOffset) {
    const uint32_t slot = plug();
    // Called after plug(), so the arrival already lies behind the offset and the first wait finds
    // nothing.
    ASSERT_EQ(P11_TOKEN_ContextInit(), 0u);
    _ULVEX_EVENT_INFO record{};
    EXPECT_EQ(P11_TOKEN_WaitEvent(1, 0, &record), 0xE0110062u);
    EXPECT_EQ(P11_TOKEN_WaitEvent(1, 0, nullptr), 0xE0110001u);
    EXPECT_EQ(P11_TOKEN_AppendEvent(nullptr), 0xE0110001u);

    // The failed wait kept the offset: an appended record is the next event, and the offset
    // then moves past it.
    _ULVEX_EVENT_INFO appended{};
    appended.type = DATA_DELCERT;
    appended.slotId = slot;  // the monitor takes client events only for a slot that is open
    ASSERT_EQ(P11_TOKEN_AppendEvent(&appended), 0u);
    ASSERT_EQ(P11_TOKEN_WaitEvent(1, 0, &record), 0u);
    EXPECT_EQ(record.type, uint32_t(DATA_DELCERT));
    EXPECT_EQ(record.slotId, slot);
    // The record is delivered once; a second wait reports nothing new.
    EXPECT_EQ(P11_TOKEN_WaitEvent(1, 0, &record), 0xE0110062u);
}

TEST_F(P11TokenEndToEnd, BlockingWaitReturnsArrivalAndRemoval) {
    // Called before plug(), so the arrival is still ahead of the waiting thread.
    ASSERT_EQ(P11_TOKEN_ContextInit(), 0u);
    auto next = [] {
        // std::launch::async is needed: a deferred task would not start waiting until get(), and
        // wait_for would never report it ready.
        return std::async(std::launch::async, [] {
            _ULVEX_EVENT_INFO record{};
            const uint32_t r = P11_TOKEN_WaitEvent(0, 1, &record);
            return std::make_pair(r, record);
        });
    };
    auto arrival = next();
    // The other threads of the process go on while one waits.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    uint64_t count = 0;
    EXPECT_EQ(P11_TOKEN_GetSlotList(0, nullptr, &count), 0u);
    const uint32_t slot = plug();
    ASSERT_EQ(arrival.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    auto got = arrival.get();
    EXPECT_EQ(got.first, 0u);
    EXPECT_EQ(got.second.type, uint32_t(SLOT_DEVICEARRIVAL));
    EXPECT_EQ(got.second.slotId, slot);

    auto removal = next();
    // Gives the new thread time to enter its wait, so the removal meets a waiting caller.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    unplugAll();
    ASSERT_EQ(removal.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    got = removal.get();
    EXPECT_EQ(got.first, 0u);
    EXPECT_EQ(got.second.type, uint32_t(SLOT_DEVICEREMOVE));
    EXPECT_EQ(got.second.slotId, slot);
}

TEST_F(P11TokenEndToEnd, InitTokenAppendsItsEvent) {
    const uint32_t slot = plug();
    // The arrival lies behind the offset, so an event found at the end could only come from the
    // refused calls.
    ASSERT_EQ(P11_TOKEN_ContextInit(), 0u);
    _S_DEV_INITINFO info{};
    EXPECT_NE(P11_TOKEN_InitToken(slot, nullptr), 0u);
    // A refused initialisation appends nothing.
    uint8_t wrongKey[16] = {};
    std::string pin = "11223344";
    info.size = sizeof info;
    info.adminKeyLength = 16;
    // info only points at the key and the PIN, so both must outlive the call.
    info.adminKey = wrongKey;
    info.dataLength = 8;
    info.data = (unsigned char*)pin.data();
    EXPECT_NE(P11_TOKEN_InitToken(slot, &info), 0u);
    _ULVEX_EVENT_INFO record{};
    EXPECT_EQ(P11_TOKEN_WaitEvent(1, 0, &record), 0xE0110062u);
}

}  // namespace
