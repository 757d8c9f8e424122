// PIN proofs and the button confirmation, against a scripted key whose checks use OpenSSL.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <openssl/des.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include "PressKeyConfirm.h"
#include "QbxException.h"
#include "Thrown.h"
#include "SlotAutoConnectAndLock.h"
#include "ConfirmWatch.h"
#include "TokenFixture.h"
#include "UlvexStatus.h"
#include "TestRoot.h"
#include "platform/Paths.h"
#include "platform/Settings.h"

using namespace tokentest;
using namespace Ulvex;

namespace {

// Two-key triple DES in ECB mode, where the first 8 key bytes serve again as the third key. The
// input must be whole 8-byte blocks, because no padding is added or removed.
Bytes Ecb3(const Bytes& key16, const Bytes& in, bool encrypt) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(ctx, EVP_des_ede_ecb(), nullptr, key16.data(), nullptr, encrypt ? 1 : 0);
    // With padding on, decryption would hold back the last block until a final call, and this
    // helper makes none.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    Bytes out(in.size());
    int n = 0;
    EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size()));
    EVP_CIPHER_CTX_free(ctx);
    return out;
}

Bytes Sha1(const Bytes& in) {
    Bytes out(20);
    SHA1(in.data(), in.size(), out.data());
    return out;
}

Bytes Cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Does no range check: the caller keeps from + n within b. For this reason the tests assert the
// number of recorded commands before they slice one.
Bytes Slice(const Bytes& b, size_t from, size_t n) { return Bytes(b.begin() + from, b.begin() + from + n); }

// A key that answers the PIN commands by script.
struct ScriptedKey {
    std::vector<int> tries = {6};  // tries left answered to successive user-PIN information
    size_t triesAsked = 0;
    // Reply to each FD 00 poll; a test sets it before it starts the verification.
    Bytes poll = fromHex("9000");
    // The last challenge handed out, kept so that a test can recompute the proof the library
    // should have sent.
    Bytes challenge;
    // As the last member it is destroyed first, while the members its handler reads still exist.
    std::unique_ptr<KeyPeer> peer;

    // The handler captures this, so the object must stay at the address where it was built.
    explicit ScriptedKey(unsigned int slot) {
        peer = std::make_unique<KeyPeer>(SlotPath(slot), [this](const Bytes& c) -> Bytes {
            // The bytes count up from A0 to the length asked for: a request for 8 gets A0 to A7,
            // then 9000.
            if (c.size() == 5 && c[0] == 0x00 && c[1] == 0x84) {
                challenge.clear();
                for (int i = 0; i < c[4]; ++i) challenge.push_back(static_cast<uint8_t>(0xA0 + i));
                return Cat(challenge, fromHex("9000"));
            }
            if (c[0] == 0x10 && c[1] == 0xF6) {
                // Past the end of the list the last entry repeats: {6} answers 6 each time, {5, 4}
                // answers 5 once and then 4. The list must not be empty.
                int t = tries[std::min(triesAsked, tries.size() - 1)];
                // A query with P1 0 moves the script on; one about the officer PIN (P1 1) uses up
                // no entry.
                if (c[2] == 0) ++triesAsked;
                // Byte 2 carries the tries left. The block is then cut or filled with zeros to the
                // length the command asked for.
                Bytes info = {c[2], 6, static_cast<uint8_t>(t), 0, 0, 0, 1, 0};
                info.resize(c[4]);
                return Cat(info, fromHex("9000"));
            }
            // A user proof (P2 0) gets 9001, which makes the library open the confirmation and
            // poll; an officer proof is accepted at once.
            if (c[0] == 0x00 && c[1] == 0x82) return fromHex(c[3] == 0 ? "9001" : "9000");
            if (c[0] == 0x84 && c[1] == 0xD4 && c[2] == 0x11) return fromHex("9001");
            if (c[0] == 0xFD && c[1] == 0x00) return poll;
            return fromHex("9000");
        });
    }
    std::vector<Bytes> commands(const std::string& prefix) { return peer->commandsStarting(fromHex(prefix)); }
};

// Only the fields these tests depend on are filled. The bit 0x80000 in pinFlags marks a first PIN
// that is not yet set, which leaves the serial out of the PIN hash.
_S_DEV_CONFIG Config(bool firstPinSet) {
    _S_DEV_CONFIG c{};
    std::memcpy(c.serialCopy, "HVR0000000000001", 16);
    c.pinFlags = firstPinSet ? 0 : 0x80000;
    std::memcpy(c.customId, "K7M2", 4);
    return c;
}

using ulvex::test::thrownStatus;

}  // namespace

// Each row scripts the tries before and after the proof and the poll's answer, then checks the
// status thrown, the resets sent and the login flags left behind. In the row "wrong", tries
// falling from 5 to 4 with 63C4 must give ULVEX_SW_PIN_RETRY + 4.
TEST(UserPin, VerificationOutcomes) {
    struct Case {
        const char* name;
        std::vector<int> tries;
        std::string poll;
        uint32_t result;
        // Expected FD091B0000 commands: one when the person refuses or time runs out, none when
        // the key gave its verdict or is gone.
        size_t resets;
        uint32_t loginFlags;
    } cases[] = {
        {"right", {5, 5}, "9000", 0, 0, ULVEX_LOGIN_USER},
        {"wrong", {5, 4}, "63C4", ULVEX_SW_PIN_RETRY + 4, 0, 0},
        {"blocked", {1, 0}, "6983", ULVEX_SW_PIN_BLOCKED, 0, 0},
        {"refused", {6}, "900C", ULVEX_E_CANCELLED, 1, 0},
        {"timed out", {6}, "900F", ULVEX_E_TIMEOUT, 1, 0},
        {"key lost", {6}, "00000004FFFF", ULVEX_E_NODEVICE, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new key for each row, because triesAsked runs on over a key's life. Declared before
        // the connection, it is still there when the scope closes the socket.
        ScriptedKey key(2);
        key.tries = c.tries;
        key.poll = fromHex(c.poll);
        CUlvexSocketIns conn;
        CSlotAutoConnectAndLock scope(&conn, 2);
        _S_DEV_CONFIG config = Config(true);
        unsigned char pin[] = "12345678";
        ConfirmWatch dialog;
        // The first row expects 0, so there the call must not throw and the inner check covers its
        // return value.
        EXPECT_EQ(thrownStatus([&] { EXPECT_EQ(conn.Ulvex_VerifyPin(&config, 2, pin, 8), 0); }), c.result);
        EXPECT_EQ(key.commands("FD091B0000").size(), c.resets);
        // One confirmation, titled for a login, whose poll got the key's answer.
        EXPECT_TRUE(dialog.shown());
        EXPECT_EQ(dialog.title(), ConfirmWatch::TitleFor("PAD_DEV_LOGIN"));
        EXPECT_EQ(key.commands("FD00000000").size(), 1u);
        auto flags = key.commands("111101");
        ASSERT_FALSE(flags.empty());
        EXPECT_EQ(toHex(flags.front()), "11110100000000");  // cleared when the verification starts
        const bool last = c.loginFlags != 0;
        // The flags follow 11 11 01 in big-endian order, so the user bit 0x00020000 appears as 00
        // 02 00 00. In rows without a login the last flags sent must still be the cleared ones.
        EXPECT_EQ(toHex(flags.back()), last ? "11110100020000" : "11110100000000");
    }
}

TEST(UserPin, WindowClosedBeforeTheFirstPollIsAGeneralFailure) {
    // A poll interval longer than the watch needs to close the window.
    const char* before = std::getenv("ULVEX_PINPAD_CONFIRM_POLL_MS");
    // Copied at once, because the setenv below may invalidate the pointer that getenv returned.
    const std::string poll = before ? before : "";
    setenv("ULVEX_PINPAD_CONFIRM_POLL_MS", "5000", 1);
    ScriptedKey key(2);
    CUlvexSocketIns conn;
    CSlotAutoConnectAndLock scope(&conn, 2);
    _S_DEV_CONFIG config = Config(true);
    unsigned char pin[] = "12345678";
    {
        // This watch closes the window itself, so the confirmation ends with neither a press nor
        // an answer from the key.
        ConfirmWatch dialog(true);
        EXPECT_EQ(thrownStatus([&] { conn.Ulvex_VerifyPin(&config, 2, pin, 8); }), ULVEX_E_FAIL);
        EXPECT_TRUE(dialog.shown());
    }
    if (before)
        setenv("ULVEX_PINPAD_CONFIRM_POLL_MS", poll.c_str(), 1);
    else
        unsetenv("ULVEX_PINPAD_CONFIRM_POLL_MS");
    // No poll reached the key, yet the proof had left it waiting, so exactly one reset must have
    // been sent.
    EXPECT_TRUE(key.commands("FD00000000").empty());
    EXPECT_EQ(key.commands("FD091B0000").size(), 1u);
}

// The proof is the challenge encrypted under the first 16 bytes of a SHA-1. With the first PIN
// set, the hash covers 16 bytes (6 digits and 10 of the serial), otherwise the 6 digits alone.
TEST(UserPin, CryptogramHashesTheSerialOnlyOnceTheFirstPinIsSet) {
    for (bool firstPinSet : {true, false}) {
        SCOPED_TRACE(firstPinSet);
        ScriptedKey key(2);
        CUlvexSocketIns conn;
        CSlotAutoConnectAndLock scope(&conn, 2);
        _S_DEV_CONFIG config = Config(firstPinSet);
        unsigned char pin[] = "123456";
        conn.Ulvex_VerifyPin(&config, 2, pin, 6);
        auto proof = key.commands("0082000010");
        ASSERT_EQ(proof.size(), 1u);
        Bytes hashed = {'1', '2', '3', '4', '5', '6'};
        if (firstPinSet) hashed = Cat(hashed, Bytes(config.serialCopy, config.serialCopy + 10));
        Bytes h = Slice(Sha1(hashed), 0, 16);
        // The proof starts at byte 5, after the four header bytes and Lc.
        EXPECT_EQ(Slice(proof[0], 5, 16), Ecb3(h, key.challenge, true));

        // The trace shows the command's header, never the proof.
        const std::string log = ulvex::test::readFile(ulvex::paths::resolve(ulvex::settings::get("TRACE_FILE")));
        // Checked first, since a proof missing from an empty log would show nothing.
        EXPECT_NE(log.find("Send Data to Slot id :2"), std::string::npos);
        char proofText[16];
        // Three proof bytes in the trace's spaced hex form take 9 characters and the terminator,
        // which fits the 16 bytes.
        std::snprintf(proofText, sizeof proofText, "%02X %02X %02X ", proof[0][5], proof[0][6], proof[0][7]);
        EXPECT_EQ(log.find(proofText), std::string::npos);
    }
}

// The 80 data bytes are two encrypted blocks of 40. The first opens under the old PIN's hash and
// yields the key that opens the second, so the test has to decrypt them in this order.
TEST(UserPin, ChangeBlockCarriesAFreshKeyAndTheNewHash) {
    ScriptedKey key(2);
    key.tries = {6, 6};
    CUlvexSocketIns conn;
    CSlotAutoConnectAndLock scope(&conn, 2);
    _S_DEV_CONFIG config = Config(true);
    Bytes serial(config.serialCopy, config.serialCopy + 10);
    unsigned char oldPin[] = "12345678", newPin[] = "87654321";
    ConfirmWatch dialog;
    ASSERT_EQ(conn.Ulvex_ChangePin(&config, 2, oldPin, 8, newPin, 8), 0);
    auto cmd = key.commands("84D4110050");
    ASSERT_EQ(cmd.size(), 1u);
    Bytes h1 = Slice(Sha1(Cat(Bytes(oldPin, oldPin + 8), serial)), 0, 16);
    Bytes c1 = Ecb3(h1, Slice(cmd[0], 5, 40), false);
    EXPECT_EQ(Slice(c1, 0, 16), key.challenge);
    Bytes k = Slice(c1, 16, 16);
    // The fresh key is sent in 24-byte form, its first 8 bytes repeated at the end: 16 + 16 + 8
    // makes 40.
    EXPECT_EQ(Slice(c1, 32, 8), Slice(k, 0, 8));
    // The second block begins at 45, that is 5 header bytes plus the 40 of the first.
    Bytes c2 = Ecb3(k, Slice(cmd[0], 45, 40), false);
    Bytes h2 = Sha1(Cat(Bytes(newPin, newPin + 8), serial));
    // Here the new PIN's hash goes in whole, all 20 bytes, and its own SHA-1 follows as a check
    // value. The keys made from a PIN hash use 16 bytes of it.
    EXPECT_EQ(Slice(c2, 0, 20), h2);
    EXPECT_EQ(Slice(c2, 20, 20), Sha1(h2));
    EXPECT_EQ(dialog.title(), ConfirmWatch::TitleFor("PAD_DEV_CHANGE_OLD"));
}

TEST(SecurityOfficer, ShortKeyIsFilledWith5AAndLongOnesAreRefused) {
    ScriptedKey key(2);
    CUlvexSocketIns conn;
    CSlotAutoConnectAndLock scope(&conn, 2);
    _S_DEV_CONFIG config = Config(true);
    Bytes so = fromHex("0102030405060708");
    ASSERT_EQ(conn.Ulvex_VerifyPin(&config, 1, so.data(), 8), 0);
    auto proof = key.commands("0082000110");
    ASSERT_EQ(proof.size(), 1u);
    // An officer key is used directly, not hashed: 8 given bytes and 8 bytes of 5A make the
    // 16-byte key.
    EXPECT_EQ(Slice(proof[0], 5, 16), Ecb3(Cat(so, Bytes(8, 0x5A)), key.challenge, true));
    EXPECT_EQ(key.commands("111101").size(), 1u);  // only the clearing: an officer proof logs nobody in

    // One byte over the 16 an officer key may have.
    Bytes tooLong(17, 1);
    EXPECT_EQ(thrownStatus([&] { conn.Ulvex_VerifyPin(&config, 1, tooLong.data(), 17); }), ULVEX_E_BADARG);
    unsigned char pin[] = "12345678";
    EXPECT_EQ(thrownStatus([&] { conn.Ulvex_ReloadPin(2, tooLong.data(), 17, pin, 8); }), ULVEX_E_BADARG);
    // The new PIN has the same limit of 16 bytes as the officer key, so each argument is tried on
    // its own.
    EXPECT_EQ(thrownStatus([&] { conn.Ulvex_ReloadPin(2, so.data(), 8, tooLong.data(), 17); }), ULVEX_E_BADARG);
}

TEST(SecurityOfficer, KeyChangeBlockAndMac) {
    ScriptedKey key(2);
    CUlvexSocketIns conn;
    CSlotAutoConnectAndLock scope(&conn, 2);
    _S_DEV_CONFIG config = Config(true);
    Bytes oldKey = fromHex("00112233445566778899AABBCCDDEEFF"), newKey = fromHex("0F1E2D3C4B5A69788796A5B4C3D2E1F0");
    ASSERT_EQ(conn.Ulvex_ChangePin(&config, 1, oldKey.data(), 16, newKey.data(), 16), 0);
    auto cmd = key.commands("84D401011C");
    ASSERT_EQ(cmd.size(), 1u);
    // Five header bytes, 24 encrypted bytes and a 4-byte MAC: Lc is 0x1C, or 28.
    ASSERT_EQ(cmd[0].size(), 33u);
    Bytes e = Slice(cmd[0], 5, 24);
    // The plaintext is a length byte (0x10 for 16), the new key, then 80 and six zeros, which
    // fills three blocks of 8.
    EXPECT_EQ(Ecb3(oldKey, e, false), Cat(Cat(fromHex("10"), newKey), fromHex("80000000000000")));
    // ISO/IEC 9797-1 MAC algorithm 3 with OpenSSL's DES.
    Bytes m = fromHex("84D40101");
    // XORing four challenge bytes into the header equals starting the MAC from those bytes
    // followed by four zeros.
    for (int i = 0; i < 4; ++i) m[i] ^= key.challenge[i];
    // 4 + 1 + 24 bytes are 29, and the padding 80 00 00 brings them to 32, four whole blocks.
    m = Cat(Cat(Cat(m, fromHex("1C")), e), fromHex("800000"));
    DES_key_schedule k1, k2;
    DES_set_key_unchecked(reinterpret_cast<const_DES_cblock*>(oldKey.data()), &k1);
    DES_set_key_unchecked(reinterpret_cast<const_DES_cblock*>(oldKey.data() + 8), &k2);
    DES_cblock h = {0};
    for (size_t i = 0; i < m.size(); i += 8) {
        for (int j = 0; j < 8; ++j) h[j] ^= m[i + j];
        // The last block is only XORed in here; its encryption is the triple DES after the loop.
        if (i + 8 < m.size()) DES_ecb_encrypt(&h, &h, &k1, DES_ENCRYPT);
    }
    DES_ecb3_encrypt(&h, &h, &k1, &k2, &k1, DES_ENCRYPT);
    EXPECT_EQ(Slice(cmd[0], 29, 4), Bytes(h, h + 4));
}

TEST(SecurityOfficer, UnblockBlockUnmasksToTheNewPin) {
    ScriptedKey key(2);
    CUlvexSocketIns conn;
    CSlotAutoConnectAndLock scope(&conn, 2);
    Bytes so = fromHex("00112233445566778899AABBCCDDEEFF");
    unsigned char pin[] = "246810";
    ASSERT_EQ(conn.Ulvex_ReloadPin(2, so.data(), 16, pin, 6), 0);
    auto cmd = key.commands("805E000014");
    ASSERT_EQ(cmd.size(), 1u);
    // The officer key is proved by the first 4 bytes of the encrypted challenge; the masked PIN
    // takes up the other 16 of the 20 data bytes.
    EXPECT_EQ(Slice(cmd[0], 5, 4), Slice(Ecb3(so, key.challenge, true), 0, 4));
    Bytes mask = ulvex::settings::getBytes("TOKEN_UNBLOCK_MASK");
    Bytes block = Slice(cmd[0], 9, 16);
    // XOR undoes itself, so applying challenge and mask again uncovers the PIN. The 8 challenge
    // bytes repeat: byte 9 uses challenge[1].
    for (int i = 0; i < 16; ++i) block[i] ^= key.challenge[i % 8] ^ mask[i];
    EXPECT_EQ(block, Cat(Bytes(pin, pin + 6), Bytes(10, 0xFF)));
}

// Answer 0 means that the key has decided, not that it agreed: 63C2 and 6983 also end the wait
// with 0, and the status itself is judged elsewhere.
TEST(Confirmation, PollAnswersMapToCallbackAnswers) {
    struct Case {
        std::string reply;
        uint32_t answer;
    } cases[] = {
        {"9000", 0},
        {"900A", 0},
        {"63C2", 0},
        {"6983", 0},
        {"9001", ULVEX_WAIT_BUTTON},
        {"900C", ULVEX_KEY_CANCEL},
        {"900F", ULVEX_KEY_TIMEOUT},
        {"6A80", ULVEX_E_FAIL},
        {"00000004FFFF", ULVEX_KEY_LOST},
        {"", ULVEX_KEY_LOST},  // the connection ends while the dialog polls
    };
    // The peer's handler reads this by reference, so each case sets it before its poll.
    Bytes next;
    KeyPeer peer(SlotPath(2), [&](const Bytes&) { return next; });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        next = fromHex(c.reply);
        // A new connection for each case, since the last one ends the connection.
        CUlvexSocketIns conn;
        CSlotAutoConnectAndLock scope(&conn, 2);
        unsigned char question[128] = {1};
        EXPECT_EQ(X_CoordinateButs(static_cast<uint32_t>(conn.GetSocketID()), question, 128), c.answer);
        // A first byte of 0 puts no question to the key: the answer is to go on waiting, even in
        // the cases where the key would report a loss.
        unsigned char notAsked[128] = {0};
        EXPECT_EQ(X_CoordinateButs(static_cast<uint32_t>(conn.GetSocketID()), notAsked, 128), ULVEX_WAIT_BUTTON);
    }
}

TEST(Confirmation, RealButtonOfTheCard) {
    CardPeer key(3);
    CUlvexSocketIns conn;
    CSlotAutoConnectAndLock scope(&conn, 3);
    _S_DEV_CONFIG config = Config(true);
    for (auto policy : {keysim::ButtonPolicy::AutoPress, keysim::ButtonPolicy::AutoRefuse,
                        keysim::ButtonPolicy::AutoTimeout}) {
        key.card().setButtonPolicy(policy);
        // Puts the card into its wait for the button anew, as each round ends that wait.
        key.card().askForButton();
        // Cleared after arming, so that the resets counted below belong to this round.
        key.card().clearLog();
        uint32_t r = _PressKeyConfirm(3, static_cast<unsigned int>(conn.GetSocketID()), &config, 10, 6);
        auto log = key.card().log();
        size_t resets = 0;
        for (const auto& e : log) resets += toHex(e.command) == "FD091B0000";
        if (policy == keysim::ButtonPolicy::AutoPress) {
            EXPECT_EQ(r, 0u);
            EXPECT_EQ(resets, 0u);
        } else {
            EXPECT_EQ(r, policy == keysim::ButtonPolicy::AutoRefuse ? ULVEX_E_CANCELLED : ULVEX_E_TIMEOUT);
            EXPECT_EQ(resets, 1u);
            // The reset must also have ended the wait on the card.
            EXPECT_FALSE(key.card().waitingForButton());
        }
    }
}

// A key that takes PINs typed on it: the person types while the PIN pad's confirmation polls.
TEST(PinOnKey, VerifyAndChangeTypedOnTheKey) {
    keysim::CardConfig make;
    make.pinOnKey = true;
    CardPeer key(7, make);
    auto typist = [&](std::vector<std::string> pins) {
        // The PINs are copied into the thread, because the argument of typist is gone once it
        // returns. For each PIN the thread waits up to 2000 times 2 ms, about 4 seconds, until the
        // key asks for it.
        return std::thread([&key, pins] {
            for (const std::string& p : pins) {
                for (int i = 0; i < 2000 && !key.card().waitingForTypedPin(); ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                key.card().typePin(p);
            }
        });
    };
    CUlvexSocketIns conn;
    CSlotAutoConnectAndLock scope(&conn, 7);
    _S_DEV_CONFIG config;
    // Loaded from the card rather than made by Config, since the typed-PIN path depends on the two
    // fields asserted below.
    ASSERT_EQ(conn.Ulvex_LoadConfig(&config, 7), 0);
    ASSERT_EQ((config.quickWord >> 1) & 7, 2u);
    ASSERT_NE(config.configFlags & 2, 0u);

    std::thread t = typist({"12345678"});
    {
        // The wait for a PIN typed on the key has no text of its own: the plain title.
        ConfirmWatch dialog;
        EXPECT_EQ(conn.Ulvex_VerifyPin(&config, 2, nullptr, 0), 0);
        EXPECT_EQ(dialog.title(), ConfirmWatch::TitleFor(nullptr));
    }
    // Joined before t is assigned again: assigning to a thread that is still joinable ends the
    // process.
    t.join();
    EXPECT_EQ(key.loginFlags(), ULVEX_LOGIN_USER);

    t = typist({"00000000"});
    // A wrong PIN typed on the key gives the same kind of status as one sent by the host, here
    // with 5 tries left, and it also clears the earlier login.
    EXPECT_EQ(thrownStatus([&] { conn.Ulvex_VerifyPin(&config, 2, nullptr, 0); }), ULVEX_SW_PIN_RETRY + 5);
    t.join();
    EXPECT_EQ(key.loginFlags(), 0u);

    key.card().setButtonPolicy(keysim::ButtonPolicy::AutoPress);
    // The PIN in force is typed first, then the new one. The verification that follows shows that
    // the change took effect.
    t = typist({"12345678", "24682468"});
    EXPECT_EQ(conn.Ulvex_DeviceParam(&config, 101, &config), 0);
    t.join();
    t = typist({"24682468"});
    EXPECT_EQ(conn.Ulvex_VerifyPin(&config, 2, nullptr, 0), 0);
    t.join();

    // A first PIN typed on the key after the administrator key (the last of the typed-PIN use
    // types), then the initialisation's button.
    t = typist({"13572468"});
    EXPECT_EQ(conn.Ulvex_DeviceParam(&config, 104, &config), 0);
    t.join();
    t = typist({"13572468"});
    EXPECT_EQ(conn.Ulvex_VerifyPin(&config, 2, nullptr, 0), 0);
    t.join();
}
