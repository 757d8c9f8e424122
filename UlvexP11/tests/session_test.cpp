// The session table and its login states, driven through the entries with the module linked in. The
// token library's PIN check is not reached here: these cases are answered by the module's own state.
#include <gtest/gtest.h>

#include "CCK_Session_List.h"
#include "P11Module.h"

namespace {
// Opens, logs in and closes sessions through the module's C_ entries, and reads the results back
// as session states, counts and return codes. Sessions live in one table for the process, and
// login belongs to a slot, so a change made through one session shows in the others on that slot.
// HS_Login sets the login state without a PIN, which lets the state rules be tested with no key.
// Every test starts initialized and finalizes until the module reports otherwise, even when the
// test finalized it itself.
class Sessions : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(C_Initialize(nullptr), CKR_OK); }
    void TearDown() override {
        while (g_Initialized) C_Finalize(nullptr);
    }
    // Uses EXPECT because the ASSERT macros cannot stand in a function that returns a value; a
    // test that passes expect for a refusal ignores the handle.
    static CK_SESSION_HANDLE Open(CK_SLOT_ID slot, CK_FLAGS flags, CK_RV expect = CKR_OK) {
        CK_SESSION_HANDLE h = 0;
        EXPECT_EQ(C_OpenSession(slot, flags, nullptr, nullptr, &h), expect);
        return h;
    }
    static CK_STATE State(CK_SESSION_HANDLE h) {
        CK_SESSION_INFO info{};
        EXPECT_EQ(C_GetSessionInfo(h, &info), CKR_OK);
        return info.state;
    }
};

constexpr CK_FLAGS kRO = CKF_SERIAL_SESSION, kRW = CKF_SERIAL_SESSION | CKF_RW_SESSION;

TEST_F(Sessions, HandlesGrowAndAreNeverReused) {
    const CK_SESSION_HANDLE a = Open(1, kRW), b = Open(1, kRW);
    EXPECT_EQ(b, a + 1);
    EXPECT_EQ(C_CloseSession(a), CKR_OK);
    // The closed handle a is not given out again, so a caller that still holds it gets an error
    // instead of somebody else's session.
    EXPECT_EQ(Open(1, kRW), b + 1);
    EXPECT_EQ(C_CloseSession(a), CKR_SESSION_HANDLE_INVALID);
}

TEST_F(Sessions, ReuseFlagAnswersTheSameSession) {
    // The low bits 0x6 are the serial and read-write flags.
    const CK_FLAGS reuse = 0x80010006;
    const CK_SESSION_HANDLE a = Open(1, reuse);
    EXPECT_EQ(Open(1, reuse), a);
    EXPECT_EQ(Open(1, kRO), a);  // whatever the new call's flags
    EXPECT_NE(Open(2, reuse), a);
}

TEST_F(Sessions, OpenRefusals) {
    CK_SESSION_HANDLE h;
    // Without the serial flag the call is refused even though everything else is in order.
    EXPECT_EQ(C_OpenSession(1, CKF_RW_SESSION, nullptr, nullptr, &h), CKR_SESSION_PARALLEL_NOT_SUPPORTED);
    EXPECT_EQ(C_OpenSession(1, kRW, nullptr, nullptr, nullptr), CKR_ARGUMENTS_BAD);
    C_Finalize(nullptr);
    EXPECT_EQ(C_OpenSession(1, kRW, nullptr, nullptr, &h), CKR_CRYPTOKI_NOT_INITIALIZED);
}

TEST_F(Sessions, LoginStatesMoveTogetherPerSlot) {
    const CK_SESSION_HANDLE rw = Open(1, kRW), ro = Open(1, kRO), other = Open(2, kRW);
    ASSERT_EQ(HS_Login(rw, CKU_USER), CKR_OK);
    EXPECT_EQ(State(rw), CKS_RW_USER_FUNCTIONS);
    EXPECT_EQ(State(ro), CKS_RO_USER_FUNCTIONS);
    EXPECT_EQ(State(other), CKS_RW_PUBLIC_SESSION);
    EXPECT_EQ(State(Open(1, kRO)), CKS_RO_USER_FUNCTIONS);  // a new session joins the user state
    // The slot is already logged in through rw, so a login through ro is refused, just as a logout
    // through ro ends it for both.
    EXPECT_EQ(HS_Login(ro, CKU_USER), CKR_USER_ALREADY_LOGGED_IN);
    EXPECT_EQ(C_Logout(ro), CKR_OK);
    EXPECT_EQ(State(rw), CKS_RW_PUBLIC_SESSION);
    EXPECT_EQ(State(ro), CKS_RO_PUBLIC_SESSION);
    EXPECT_EQ(C_Logout(ro), CKR_USER_NOT_LOGGED_IN);
}

TEST_F(Sessions, SecurityOfficerNeedsReadWriteSessions) {
    const CK_SESSION_HANDLE rw = Open(1, kRW), ro = Open(1, kRO);
    // The read-only session blocks the security officer for the whole slot, and the refused login
    // leaves the state as it was.
    EXPECT_EQ(HS_Login(rw, CKU_SO), CKR_SESSION_READ_ONLY_EXISTS);
    EXPECT_EQ(State(rw), CKS_RW_PUBLIC_SESSION);
    ASSERT_EQ(C_CloseSession(ro), CKR_OK);
    ASSERT_EQ(HS_Login(rw, CKU_SO), CKR_OK);
    EXPECT_EQ(State(rw), CKS_RW_SO_FUNCTIONS);
    // The rule also holds the other way round: while the officer is logged in, no read-only
    // session can be opened on the slot.
    Open(1, kRO, CKR_SESSION_READ_WRITE_SO_EXISTS);
    EXPECT_EQ(State(Open(1, kRW)), CKS_RW_SO_FUNCTIONS);
}

TEST_F(Sessions, LoginChecksBeforeTheKeyIsAsked) {
    const CK_SESSION_HANDLE h = Open(1, kRW);
    CK_UTF8CHAR pin[9] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    // Lengths 5 and 9 fall just outside the accepted range. The calls below use 6, so each is
    // refused for its own single fault.
    EXPECT_EQ(C_Login(h, CKU_USER, pin, 5), CKR_PIN_LEN_RANGE);
    EXPECT_EQ(C_Login(h, CKU_USER, pin, 9), CKR_PIN_LEN_RANGE);
    EXPECT_EQ(C_Login(h, CKU_USER, nullptr, 6), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(C_Login(999, CKU_USER, pin, 6), CKR_SESSION_HANDLE_INVALID);
    EXPECT_EQ(C_Login(h, CKU_CONTEXT_SPECIFIC, pin, 6), CKR_USER_TYPE_INVALID);
    EXPECT_EQ(State(h), CKS_RW_PUBLIC_SESSION);
}

TEST_F(Sessions, SetPinChecks) {
    const CK_SESSION_HANDLE ro = Open(1, kRO);
    CK_UTF8CHAR a[] = "12345678", b[] = "87654321x";
    // The old and new PIN are equal here. The last call has an acceptable pair and so gets as far
    // as the read-only check, which shows that the PIN checks come first.
    EXPECT_EQ(C_SetPIN(ro, a, 6, a, 6), CKR_PIN_INVALID);
    EXPECT_EQ(C_SetPIN(ro, a, 6, b, 9), CKR_PIN_LEN_RANGE);
    EXPECT_EQ(C_SetPIN(ro, a, 6, b, 6), CKR_SESSION_READ_ONLY);
}

TEST_F(Sessions, CountsAndCloseAll) {
    Open(1, kRW);
    Open(1, kRO);
    EXPECT_EQ(HS_GetSessionCount(1), 2u);
    EXPECT_EQ(HS_GetRwSessionCount(1), 1u);
    // A slot with no open sessions is answered as an invalid slot, which is why the repeated close
    // of slot 1 below fails too.
    EXPECT_EQ(C_CloseAllSessions(3), CKR_SLOT_ID_INVALID);
    EXPECT_EQ(C_CloseAllSessions(1), CKR_OK);
    EXPECT_EQ(HS_GetSessionCount(1), 0u);
    EXPECT_EQ(C_CloseAllSessions(1), CKR_SLOT_ID_INVALID);
}

TEST_F(Sessions, LastFinalizeEmptiesTheTableButKeepsTheNextHandle) {
    const CK_SESSION_HANDLE a = Open(1, kRW);
    ASSERT_EQ(C_Finalize(nullptr), CKR_OK);
    ASSERT_EQ(C_Initialize(nullptr), CKR_OK);
    CK_SESSION_INFO info;
    EXPECT_EQ(C_GetSessionInfo(a, &info), CKR_SESSION_HANDLE_INVALID);
    // The handle counter survives the finalize, so a handle from before it cannot match a new
    // session.
    EXPECT_EQ(Open(1, kRW), a + 1);
}
}  // namespace
