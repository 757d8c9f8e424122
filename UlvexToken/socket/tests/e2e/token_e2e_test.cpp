// End to end: the bus daemon with simulated keys, the real monitor on the libusb stand-in, and
// the token command layer talking through the monitor's sockets. Signatures and key pairs made
// on the key are checked with OpenSSL.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>

#include "ConfirmWatch.h"
#include "OsslKeys.h"
#include "PinpadInstall.h"
#include "SlotAutoConnectAndLock.h"
#include "Stack.h"
#include "Thrown.h"
#include "TokenFixture.h"
#include "UlvexStatus.h"
#include "platform/Settings.h"

using namespace tokentest;
using namespace Ulvex;
using ulvex::test::RsaFromExport;
using ulvex::test::thrownStatus;

namespace {

// The test stack once for the whole program, with the PIN pad library installed into its root
// (the initialisation's confirmation dialog comes from it).
ulvex::test::StackOptions Options() {
    // The component list is one comma-separated string, so getline with ',' as the delimiter turns
    // "a,b" into the two entries "a" and "b".
    ulvex::test::StackOptions options;
    std::istringstream components(kPinpadComponents);
    for (std::string component; std::getline(components, component, ',');) options.components.push_back(component);
    return options;
}

// Owned by the suite's set-up and tear-down below. It is null outside them, so nothing may use it
// during static initialisation.
ulvex::test::Stack* g_stack = nullptr;

// The stack is started once per suite and shared, while each test plugs its own simulated key.
// Button policies and logs are looked up by the id of that key, so one test's settings don't reach
// the next.
struct EndToEnd : ::testing::Test {
    static void SetUpTestSuite() { g_stack = new ulvex::test::Stack(Options()); }
    static void TearDownTestSuite() {
        delete g_stack;
        g_stack = nullptr;
    }
    ulvex::test::PluggedKey plugged;
    unsigned int slot = 0;
    // Must be the first call of a test, since slot stays 0 until it has run. With firstPinSet
    // false the key comes up as one whose first PIN has still to be set.
    void plug(bool firstPinSet = true) {
        keysim::bus::KeySpec spec;
        spec.firstPinSet = firstPinSet;
        plugged = g_stack->plug(spec);
        slot = plugged.slot;
        // A fatal assertion in a helper returns from the helper only, so the test body goes on
        // after a failure here.
        ASSERT_NE(slot, 0u);
    }
    void TearDown() override {
        // A test that never plugged a key still has id 0, and there is nothing to unplug.
        if (plugged.info.id) g_stack->unplug(plugged);
    }
    // Counts one exact five-byte command in the bus log of this key. The log covers the key's
    // whole stay on the bus, so the number is cumulative over all sessions of a test.
    size_t Resets() {
        size_t n = 0;
        for (const auto& e : g_stack->bus().log(plugged.info.id))
            n += e.command == std::vector<uint8_t>{0xFD, 0x09, 0x1B, 0x00, 0x00};
        return n;
    }
};

// One connection to a slot with the configuration read at its start. The configuration is a
// snapshot: a test that changes the files on the key opens a new Session to see the change.
struct Session {
    // Declared before scope, because members are destroyed in reverse order and the guard must let
    // go of the connection while it still exists.
    CUlvexSocketIns conn;
    std::unique_ptr<CSlotAutoConnectAndLock> scope;
    _S_DEV_CONFIG config{};
    explicit Session(unsigned int slot) : scope(new CSlotAutoConnectAndLock(&conn, slot)) {
        conn.Ulvex_LoadConfig(&config, slot);
    }
    // Wrong PINs, blocked PINs and refused buttons come out as exceptions, which is why the tests
    // wrap those calls in thrownStatus and compare plain calls with 0.
    int verify(const std::string& pin) {
        return conn.Ulvex_VerifyPin(&config, 2, (unsigned char*)pin.data(), (unsigned int)pin.size());
    }
    // Parameter 100001 answers 2 before a user login and 3 after it. A call that leaves v alone
    // gives 0, which matches neither.
    uint32_t loginState() {
        uint32_t v = 0;
        conn.Ulvex_DeviceParam(&config, 100001, &v);
        return v;
    }
};

const std::string kFactoryPin = "12345678";

}  // namespace

TEST_F(EndToEnd, UserPinVerifyChangeBlockAndUnblock) {
    plug();
    Session s(slot);
    EXPECT_EQ(s.loginState(), 2u);
    EXPECT_EQ(s.verify(kFactoryPin), 0);
    EXPECT_EQ(s.loginState(), 3u);

    // The key allows six tries and the status carries what is left, so one wrong PIN gives the
    // base value plus 5. The wrong try also ends the login gained above.
    EXPECT_EQ(thrownStatus([&] { s.verify("00000000"); }), ULVEX_SW_PIN_RETRY + 5);
    EXPECT_EQ(s.loginState(), 2u);
    EXPECT_EQ(s.verify(kFactoryPin), 0);  // a right PIN resets the counter

    std::string newPin = "11112222";
    ASSERT_EQ(s.conn.Ulvex_ChangePin(&s.config, 2, (unsigned char*)kFactoryPin.data(), 8,
                                     (unsigned char*)newPin.data(), 8), 0);
    // The old PIN costs a try as any wrong PIN does. The right one on the next line restores the
    // count, so the loop below starts from six again.
    EXPECT_NE(thrownStatus([&] { s.verify(kFactoryPin); }), 0u);
    EXPECT_EQ(s.verify(newPin), 0);

    // Six wrong tries in a row: the first five report 5, 4, 3, 2 and 1 left, and the sixth reports
    // the block instead of a count of 0.
    for (int left = 5; left >= 1; --left) EXPECT_EQ(thrownStatus([&] { s.verify("99999999"); }), ULVEX_SW_PIN_RETRY + left);
    EXPECT_EQ(thrownStatus([&] { s.verify("99999999"); }), ULVEX_SW_PIN_BLOCKED);
    // Once blocked, even the right PIN is refused with the same status.
    EXPECT_EQ(thrownStatus([&] { s.verify(newPin); }), ULVEX_SW_PIN_BLOCKED);
    EXPECT_EQ(s.loginState(), 2u);

    // The unblock call takes the first 16 bytes of the configured administrator key, so the
    // setting must hold at least that many.
    std::vector<unsigned char> so = ulvex::settings::getBytes("TOKEN_ADMIN_KEY");
    std::string unblocked = "55556666";
    ASSERT_EQ(s.conn.Ulvex_ReloadPin(slot, so.data(), 16, (unsigned char*)unblocked.data(), 8), 0);
    EXPECT_EQ(s.verify(unblocked), 0);
    EXPECT_EQ(s.loginState(), 3u);
    // Wrong PINs and a blocked PIN must not lead to the reset command, which belongs to the button
    // failures of the next test.
    EXPECT_EQ(Resets(), 0u);
}

TEST_F(EndToEnd, RefusedOrTimedOutButtonResetsTheKeyOnce) {
    plug();
    struct Case {
        keysim::ButtonPolicy policy;
        uint32_t result;
    } cases[] = {{keysim::ButtonPolicy::AutoRefuse, ULVEX_E_CANCELLED}, {keysim::ButtonPolicy::AutoTimeout, ULVEX_E_TIMEOUT}};
    // Kept outside the loop because the log is cumulative: 1 is expected after the refusal and 2
    // after the timeout. A second reset for one failure would break the equality.
    size_t resets = 0;
    for (const Case& c : cases) {
        g_stack->bus().setButtonPolicy(plugged.info.id, c.policy);
        // Opened inside the loop so that it closes at the end of the pass, before the next session
        // to the same key is made.
        Session s(slot);
        EXPECT_EQ(thrownStatus([&] { s.verify(kFactoryPin); }), c.result);
        EXPECT_EQ(Resets(), ++resets);
        EXPECT_EQ(s.loginState(), 2u);
    }
    g_stack->bus().setButtonPolicy(plugged.info.id, keysim::ButtonPolicy::AutoPress);
    Session s(slot);
    EXPECT_EQ(s.verify(kFactoryPin), 0);  // the counter did not move
    EXPECT_EQ(s.config.userPinInfo[2], 6);
}

TEST_F(EndToEnd, FirstPinOfAFactoryKeyThenInitialisation) {
    // Without a first PIN the key reports bit 19 (0x80000) in its PIN flags, which the first
    // session checks and the second expects to be gone.
    plug(false);
    {
        Session s(slot);
        ASSERT_NE(s.config.pinFlags & 0x80000, 0u);
        std::string first = "13572468";
        ASSERT_EQ(s.conn.Ulvex_SetPin(&s.config, 2, (unsigned char*)kFactoryPin.data(), 8,
                                      (unsigned char*)first.data(), 8), 0);
        s.conn.CleanCacheInServer();  // the monitor's copy of file A311 still has bit 19
    }
    {
        Session s(slot);
        EXPECT_EQ(s.config.pinFlags & 0x80000, 0u);
        EXPECT_EQ(s.verify("13572468"), 0);

        // Require the administrator key before initialisation (configuration flag bit 11).
        uint32_t flags = s.config.configFlags | (1u << 11);
        // Writes only the four flag bytes at offset 10 of the file and keeps the other bits,
        // because the new value was built from the loaded flags.
        ASSERT_EQ(s.conn.Ulvex_UpdateBin(ULVEX_INSIDE_FILE_FORMATINFO, 10, 4, reinterpret_cast<unsigned char*>(&flags)), 0);
        // The next session has to load the flags from the key. With the old cached copy, the check
        // of bit 11 below would fail.
        s.conn.CleanCacheInServer();
    }  // one connection to a key at a time
    Session t(slot);
    ASSERT_NE(t.config.configFlags & (1u << 11), 0u);
    std::vector<unsigned char> admin = ulvex::settings::getBytes("TOKEN_ADMIN_KEY");
    std::string pin = "24681357";
    _S_DEV_INITINFO info{};
    // The structure only points at the key and the PIN, so admin and pin have to live until the
    // last call that uses info.
    info.size = sizeof info;
    info.adminKeyLength = 16;
    info.adminKey = admin.data();
    info.dataLength = static_cast<uint32_t>(pin.size());
    info.data = (unsigned char*)pin.data();
    {
        // The watcher exists before the call because the dialog comes up while Ulvex_InitDevice
        // runs, and its title can be read once the call is back.
        ConfirmWatch dialog;
        ASSERT_EQ(t.conn.Ulvex_InitDevice(&t.config, &info), 0);
        EXPECT_EQ(dialog.title(), ConfirmWatch::TitleFor("PAD_USE_TYPE_INITDEV"));
    }
    // Initialisation replaced the PIN set earlier with the one passed in info.data.
    EXPECT_EQ(t.verify(pin), 0);

    std::vector<unsigned char> wrong(16, 0x11);
    info.adminKey = wrong.data();
    // The low four bits hold the tries left. Masking them off checks the kind of error without
    // fixing the count: a base value plus 5 becomes the base value.
    EXPECT_EQ(thrownStatus([&] { t.conn.Ulvex_InitDevice(&t.config, &info); }) & 0xFFFFFFF0u, ULVEX_SW_PIN_RETRY);
}

namespace {

// Checks a signature over a digest that is already computed: EVP_PKEY_verify does not hash its
// input. Naming SHA-256 makes OpenSSL expect the PKCS #1 prefix of that hash around the 32 bytes.
bool VerifiesSha256(EVP_PKEY* key, const unsigned char* digest, const unsigned char* sig, size_t sigLength) {
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    EVP_PKEY_verify_init(ctx);
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
    EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256());
    // The call gives 1 for a good signature, 0 for a bad one and a negative number for an error,
    // so only a comparison with 1 is right.
    const bool ok = EVP_PKEY_verify(ctx, sig, sigLength, digest, 32) == 1;
    EVP_PKEY_CTX_free(ctx);
    return ok;
}

// The ME 9 blob of an OpenSSL RSA key: nine slots of the modulus length.
std::vector<unsigned char> PairBlob(EVP_PKEY* key) {
    // The order is part of the format: entry k has its length at byte 4 * (k + 1) and its value in
    // slot k + 1.
    const char* names[8] = {OSSL_PKEY_PARAM_RSA_N,         OSSL_PKEY_PARAM_RSA_E,         OSSL_PKEY_PARAM_RSA_D,
                            OSSL_PKEY_PARAM_RSA_FACTOR1,   OSSL_PKEY_PARAM_RSA_FACTOR2,   OSSL_PKEY_PARAM_RSA_EXPONENT1,
                            OSSL_PKEY_PARAM_RSA_EXPONENT2, OSSL_PKEY_PARAM_RSA_COEFFICIENT1};
    // For a 1024-bit key a slot is 128 bytes and the blob 1152. The private exponent, k = 2, then
    // has its length at byte 12 and its value at byte 384.
    const unsigned int slot = static_cast<unsigned int>(EVP_PKEY_get_size(key));
    std::vector<unsigned char> blob(9 * slot, 0);
    std::memcpy(blob.data(), "ME 9", 4);
    for (int k = 0; k < 8; ++k) {
        BIGNUM* v = nullptr;
        // A null v makes OpenSSL allocate the number, so each pass owns one and has to free it.
        // Clearing it on the way out matters for the private parts.
        EVP_PKEY_get_bn_param(key, names[k], &v);
        uint32_t l = static_cast<uint32_t>(BN_num_bytes(v));
        std::memcpy(blob.data() + 4 * (k + 1), &l, 4);
        // Values are big-endian without leading zeros and start at the front of their slot. An
        // exponent of 65537 takes 3 bytes, and the rest of the slot stays zero.
        BN_bn2bin(v, blob.data() + slot * (k + 1));
        BN_clear_free(v);
    }
    return blob;
}

}  // namespace

TEST_F(EndToEnd, RsaSignaturesVerifyWithOpenSsl) {
    plug();
    Session s(slot);
    ASSERT_EQ(s.verify(kFactoryPin), 0);
    unsigned char digest[32];
    // 17 is the length of the text without its terminating zero.
    SHA256(reinterpret_cast<const unsigned char*>("signed on the key"), 17, digest);

    struct Case {
        unsigned int keyNumber, bits;
    } cases[] = {{1, 1024}, {2, 2048}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        ASSERT_EQ(s.conn.Ulvex_GeneratePairKey(c.keyNumber, c.bits), 0);
        unsigned char sig[256];
        // In and out: the room in the buffer before the call, the signature's length after it. A
        // 2048-bit signature fills the 256 bytes exactly.
        unsigned int sl = sizeof sig;
        ASSERT_EQ(s.conn.Ulvex_RsaSign(&s.config, c.keyNumber, 0x40000, digest, 32, sig, &sl), 0);
        EXPECT_EQ(sl, c.bits / 8);
        std::vector<unsigned char> blob(768);
        unsigned int bl = 768;
        ASSERT_EQ(s.conn.Ulvex_ExportPairKey(c.keyNumber, 0x20000, blob.data(), &bl), 0);
        EVP_PKEY* pub = RsaFromExport(blob.data());
        ASSERT_NE(pub, nullptr);
        EXPECT_EQ(EVP_PKEY_get_bits(pub), static_cast<int>(c.bits));
        // The digest was signed inside the key and is checked here with nothing but the exported
        // public half, so the two halves must belong together.
        EXPECT_TRUE(VerifiesSha256(pub, digest, sig, sl));
        EVP_PKEY_free(pub);
        // The key's own verification of its signature.
        unsigned int hl = 32;
        EXPECT_EQ(s.conn.Ulvex_RsaVerify(c.keyNumber, 0, sig, sl, digest, &hl), 0);
    }

    // A pair made by OpenSSL and imported signs for its own public key.
    EVP_PKEY* pair = EVP_RSA_gen(1024);
    std::vector<unsigned char> blob = PairBlob(pair);
    // The blob holds all eight numbers of the pair, private ones included, and goes to key number
    // 3, which the loop above has not used.
    ASSERT_EQ(s.conn.Ulvex_ImportPairKey(3, 0x30000, blob.data(), static_cast<unsigned int>(blob.size())), 0);
    unsigned char sig[256];
    unsigned int sl = sizeof sig;
    ASSERT_EQ(s.conn.Ulvex_RsaSign(&s.config, 3, 0x40000, digest, 32, sig, &sl), 0);
    EXPECT_TRUE(VerifiesSha256(pair, digest, sig, sl));
    EVP_PKEY_free(pair);
}

TEST_F(EndToEnd, Sm2PairEncryptsDecryptsAndLiesOnTheCurve) {
    plug();
    Session s(slot);
    ASSERT_EQ(s.verify(kFactoryPin), 0);
    unsigned char pub[128];
    _S_DEV_KEYPAIRINFO info{};
    info.keyNumber = 4;
    info.keyType = 2;
    info.bits = 256;
    info.hashFlags = 0x400000;
    info.publicKey = pub;
    // Set to the buffer's room before the call. The key replaces it with the real length, 64 bytes
    // for the two 32-byte coordinates.
    info.publicKeyLength = sizeof pub;
    ASSERT_EQ(s.conn.Ulvex_GeneratePairKeyEx(1, &info), 0);
    ASSERT_EQ(info.publicKeyLength, 64u);

    // The exported public key is the same point, and it lies on the curve.
    std::vector<unsigned char> blob(768);
    unsigned int bl768 = 768;
    ASSERT_EQ(s.conn.Ulvex_ExportPairKey(4, 0x20000 | 0x80000, blob.data(), &bl768), 0);
    uint32_t pointLength;
    // In this export the point's length is at byte 4 and the point itself at byte 256.
    std::memcpy(&pointLength, blob.data() + 4, 4);
    ASSERT_EQ(pointLength, 64u);
    EXPECT_EQ(std::memcmp(blob.data() + 256, pub, 64), 0);
    EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_sm2);
    EC_POINT* point = EC_POINT_new(group);
    // OpenSSL wants the uncompressed form: the byte 0x04, then X and Y of 32 bytes each, 65 in
    // all. The key exports the coordinates without that byte.
    unsigned char encoded[65] = {0x04};
    std::memcpy(encoded + 1, blob.data() + 256, 64);
    ASSERT_EQ(EC_POINT_oct2point(group, point, encoded, 65, nullptr), 1);
    EXPECT_EQ(EC_POINT_is_on_curve(group, point, nullptr), 1);
    EC_POINT_free(point);
    EC_GROUP_free(group);

    // The text has 15 characters, and its terminating zero makes up the sixteenth byte.
    unsigned char plain[16] = "sixteen bytes..", cipher[256], back[256];
    unsigned int cl = sizeof cipher, bl = sizeof back;
    ASSERT_EQ(s.conn.Ulvex_EccEncrypt(4, plain, 16, cipher, &cl), 0);
    // The ciphertext is 97 bytes longer than the text, which fits SM2: 65 for an encoded point and
    // 32 for the hash, plus the 16 encrypted bytes.
    EXPECT_EQ(cl, 113u);
    ASSERT_EQ(s.conn.Ulvex_EccDecrypt(4, cipher, cl, back, &bl), 0);
    ASSERT_EQ(bl, 16u);
    EXPECT_EQ(std::memcmp(back, plain, 16), 0);
}

TEST_F(EndToEnd, ControlMessagesEventsAndTheSigningMode) {
    plug();
    CUlvexSocketIns control;
    // Slot 0 is the monitor's own socket and not a key, so this connection can stay open beside
    // the one to the key made below.
    CSlotAutoConnectAndLock scope(&control, 0);
    unsigned int ids[4], count = 0;
    // count goes in as the room in ids and comes out as the number of readers, even when the call
    // fails for lack of room. A caller can thus ask first and allocate afterwards.
    EXPECT_EQ(thrownStatus([&] { control.Ulvex_GetReaderList(ids, &count); }), ULVEX_E_NOROOM);
    EXPECT_EQ(count, 1u);
    count = 4;
    ASSERT_EQ(control.Ulvex_GetReaderList(ids, &count), 0);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(ids[0], slot);

    unsigned int offset = 0;
    ASSERT_EQ(control.Ulvex_ContextInit(&offset), 0);
    _ULVEX_EVENT_INFO record{};
    // Works on a copy, so that the start position is still there for the comparison at the end.
    unsigned int at = offset;
    EXPECT_EQ(static_cast<uint32_t>(control.Ulvex_WaitForEvent(1, 0, &record, &at)), ULVEX_E_FAIL);  // no event
    _ULVEX_EVENT_INFO added{};
    added.type = DATA_DELCERT;
    added.slotId = slot;
    ASSERT_EQ(control.Ulvex_AppendEventInfo(slot, &added), 0);
    ASSERT_EQ(control.Ulvex_WaitForEvent(1, 0, &record, &at), 0);
    EXPECT_EQ(record.type, static_cast<uint32_t>(DATA_DELCERT));
    EXPECT_EQ(record.slotId, slot);
    // Taking one event moves the position by one in a ring of 64, so 63 is followed by 0.
    EXPECT_EQ(at, (offset + 1) % 64);

    CUlvexSocketIns key;
    CSlotAutoConnectAndLock keyScope(&key, slot);
    EXPECT_EQ(key.Ulvex_SetSignWay(), 0);
    // The call's result alone does not show what reached the key, so the bus log is searched for
    // the exact command.
    bool modeSent = false;
    for (const auto& e : g_stack->bus().log(plugged.info.id))
        modeSent |= e.command == std::vector<uint8_t>{0xF0, 0xF2, 0x00, 0x05, 0x02, 0x00, 0x00};
    EXPECT_TRUE(modeSent);
}
