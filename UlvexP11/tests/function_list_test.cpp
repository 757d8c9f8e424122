// The shared module as a client sees it: loaded with dlopen, its list fetched with C_GetFunctionList and
// every call made through the list's entries.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>

#include "p11/Cryptoki.h"

namespace {
// The library is loaded once and shared by the tests of the suite, so its state outlives each of
// them. TearDown brings the initialisation count back to zero, and each test relies on starting
// from there.
class Module : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // RTLD_NOW makes an unresolved symbol fail here, with the text of dlerror, instead of at
        // some later call. RTLD_LOCAL keeps the module's symbols out of the global scope, so the
        // tests look them up through the handle.
        handle_ = dlopen(P11_MODULE, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle_, nullptr) << dlerror();
        auto get = reinterpret_cast<CK_C_GetFunctionList>(dlsym(handle_, "C_GetFunctionList"));
        ASSERT_NE(get, nullptr);
        ASSERT_EQ(get(&list_), CKR_OK);
    }
    // C_Initialize counts nested calls, so one C_Finalize may not be enough: the loop runs until
    // the module refuses, which takes 255 rounds after the test that fills the count.
    void TearDown() override {
        while (list_->C_Finalize(nullptr) == CKR_OK) {
        }
    }
    static const unsigned char* Bytes() { return reinterpret_cast<const unsigned char*>(list_); }
    // In the packed layout the entries start at byte 2 and are not aligned for a pointer, hence
    // the memcpy instead of a dereference.
    static void* EntryAt(size_t byte) {
        void* p;
        std::memcpy(&p, Bytes() + byte, sizeof p);
        return p;
    }
    static void* handle_;
    static CK_FUNCTION_LIST_EX* list_;
};
void* Module::handle_ = nullptr;
CK_FUNCTION_LIST_EX* Module::list_ = nullptr;

// The macro turns each entry of CK_ENTRY_TYPES into its name as a string, in list order. That
// order matters, because the same index picks both the name and the slot in the function list.
const char* const kEntryNames[] = {
#define CK_NAME(name, args) #name,
    CK_ENTRY_TYPES(CK_NAME)
#undef CK_NAME
};

TEST_F(Module, ListLayoutAndExportsAgree) {
    // This stops the test on a wrong count, because the loop below indexes the names with a fixed
    // 71.
    ASSERT_EQ(sizeof kEntryNames / sizeof *kEntryNames, 71u);
    EXPECT_EQ(list_->version.major, 1);
    EXPECT_EQ(list_->version.minor, 0);
#ifdef ULVEX_P11_PACKED
    // Packed, the two version bytes are followed at once by the first pointer. Otherwise the
    // compiler's own offset is used, padding included.
    EXPECT_EQ(Bytes()[0], 1);
    EXPECT_EQ(Bytes()[1], 0);
    const size_t first = 2;
#else
    const size_t first = offsetof(CK_FUNCTION_LIST_EX, C_Initialize);
#endif
    // Every entry is the exported function of its name, entry k at byte first + 8k.
    for (size_t k = 0; k < 71; ++k) {
        void* exported = dlsym(handle_, kEntryNames[k]);
        ASSERT_NE(exported, nullptr) << kEntryNames[k];
        EXPECT_EQ(EntryAt(first + 8 * k), exported) << kEntryNames[k];
    }
    // The names in the loop follow whatever order the macro has. These two are spelled out and so
    // pin the places themselves: with the packed layout, entry 68 is at byte 2 + 544 = 546 and
    // entry 70 at byte 562.
    EXPECT_EQ(EntryAt(first + 8 * 68), dlsym(handle_, "C_SignPKCS7"));
    EXPECT_EQ(EntryAt(first + 8 * 70), dlsym(handle_, "C_Base64Decode"));
    // Nothing of the module's own beyond the entries and the templates is exported.
    EXPECT_EQ(dlsym(handle_, "g_FunctionList"), nullptr);
    // This is the mangled C++ name for a parameter of type unsigned long. If the signature
    // changes, the string has to change with it, or the lookup no longer tests anything.
    EXPECT_EQ(dlsym(handle_, "_Z20X_ErrToP11ErrConvertm"), nullptr);
    ASSERT_NE(dlsym(handle_, "SecKeyAttrCount"), nullptr);
    EXPECT_EQ(*static_cast<uint32_t*>(dlsym(handle_, "SecKeyAttrCount")), 23u);
    EXPECT_EQ(*static_cast<uint32_t*>(dlsym(handle_, "PriKeyAttrCount_ECC")), 20u);
}

// No C_Initialize comes first and session 1 was not opened, so these entries must answer before
// they look at either; a general state check put in front of them would change the result.
TEST_F(Module, FixedAnswersNeedNoInitialisation) {
    CK_BYTE buf[8];
    CK_ULONG len = 0;
    CK_OBJECT_HANDLE h;
    CK_MECHANISM mech{1, nullptr, 0};
    EXPECT_EQ(list_->C_CopyObject(1, 1, nullptr, 0, &h), CKR_FUNCTION_NOT_SUPPORTED);
    EXPECT_EQ(list_->C_DigestKey(1, 1), CKR_FUNCTION_NOT_SUPPORTED);
    EXPECT_EQ(list_->C_SignUpdate(1, buf, 1), CKR_FUNCTION_NOT_SUPPORTED);
    EXPECT_EQ(list_->C_SignFinal(1, buf, &len), CKR_FUNCTION_NOT_SUPPORTED);
    EXPECT_EQ(list_->C_SignRecoverInit(1, &mech, 1), CKR_FUNCTION_NOT_SUPPORTED);
    EXPECT_EQ(list_->C_SignRecover(1, buf, 1, buf, &len), CKR_FUNCTION_NOT_SUPPORTED);
    EXPECT_EQ(list_->C_VerifyUpdate(1, buf, 1), CKR_FUNCTION_NOT_SUPPORTED);
    EXPECT_EQ(list_->C_VerifyFinal(1, buf, 1), CKR_FUNCTION_NOT_SUPPORTED);
    EXPECT_EQ(list_->C_DigestEncryptUpdate(1, buf, 1, buf, &len), CKR_FUNCTION_NOT_SUPPORTED);
    EXPECT_EQ(list_->C_DecryptDigestUpdate(1, buf, 1, buf, &len), CKR_FUNCTION_NOT_SUPPORTED);
    EXPECT_EQ(list_->C_SignEncryptUpdate(1, buf, 1, buf, &len), CKR_FUNCTION_NOT_SUPPORTED);
    EXPECT_EQ(list_->C_DecryptVerifyUpdate(1, buf, 1, buf, &len), CKR_FUNCTION_NOT_SUPPORTED);
    EXPECT_EQ(list_->C_DeriveKey(1, &mech, 1, nullptr, 0, &h), CKR_FUNCTION_NOT_SUPPORTED);
    EXPECT_EQ(list_->C_GetFunctionStatus(1), CKR_FUNCTION_NOT_SUPPORTED);
    EXPECT_EQ(list_->C_CancelFunction(1), CKR_FUNCTION_NOT_SUPPORTED);
    // Operation state: a length of 1 and nothing else.
    len = 0;
    // The length is reported even with a null buffer and a session that was not opened; only the
    // null length pointer is refused.
    EXPECT_EQ(list_->C_GetOperationState(7, nullptr, &len), CKR_OK);
    EXPECT_EQ(len, 1u);
    EXPECT_EQ(list_->C_GetOperationState(7, nullptr, nullptr), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(list_->C_SetOperationState(7, nullptr, 0, 0, 0), CKR_OK);
}

TEST_F(Module, InitialisationCountsNestedCalls) {
    CK_INFO info;
    EXPECT_EQ(list_->C_GetInfo(&info), CKR_CRYPTOKI_NOT_INITIALIZED);
    EXPECT_EQ(list_->C_Finalize(nullptr), CKR_CRYPTOKI_NOT_INITIALIZED);
    ASSERT_EQ(list_->C_Initialize(nullptr), CKR_OK);
    ASSERT_EQ(list_->C_Initialize(nullptr), CKR_OK);
    EXPECT_EQ(list_->C_Finalize(nullptr), CKR_OK);
    EXPECT_EQ(list_->C_GetInfo(&info), CKR_OK);  // still initialised
    int reserved;
    // A refused C_Finalize must leave the count alone. It stands at 1 here, so the next call, with
    // a null argument, still succeeds and takes it to 0.
    EXPECT_EQ(list_->C_Finalize(&reserved), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(list_->C_Finalize(nullptr), CKR_OK);
    EXPECT_EQ(list_->C_GetInfo(&info), CKR_CRYPTOKI_NOT_INITIALIZED);
}

TEST_F(Module, InitialisationCountDoesNotWrap) {
    // The loop counts successes: the 256th call is refused, so calls stays at 255 and rv keeps the
    // refusal. The limit of 1000 ends the loop if no refusal comes.
    int calls = 0;
    CK_RV rv;
    while ((rv = list_->C_Initialize(nullptr)) == CKR_OK && calls < 1000) ++calls;
    EXPECT_EQ(calls, 255);
    EXPECT_EQ(rv, CKR_CRYPTOKI_ALREADY_INITIALIZED);
    CK_INFO info;
    // A count that wrapped to 0 would make this answer CKR_CRYPTOKI_NOT_INITIALIZED.
    EXPECT_EQ(list_->C_GetInfo(&info), CKR_OK);
}

TEST_F(Module, InitialiseArguments) {
    auto create = [](CK_VOID_PTR*) -> CK_RV { return CKR_OK; };
    auto other = [](CK_VOID_PTR) -> CK_RV { return CKR_OK; };
    // The four mutex callbacks must be given together or not at all; one alone is refused. The
    // second record has none of them but a non-null reserved pointer, which is refused as well.
    CK_C_INITIALIZE_ARGS some{create, nullptr, nullptr, nullptr, 0, nullptr};
    EXPECT_EQ(list_->C_Initialize(&some), CKR_ARGUMENTS_BAD);
    CK_C_INITIALIZE_ARGS none{nullptr, nullptr, nullptr, nullptr, 0, &some};
    EXPECT_EQ(list_->C_Initialize(&none), CKR_ARGUMENTS_BAD);
    CK_INFO info;
    // Neither refused call may have counted as an initialisation.
    EXPECT_EQ(list_->C_GetInfo(&info), CKR_CRYPTOKI_NOT_INITIALIZED);
    CK_C_INITIALIZE_ARGS all{create, other, other, other, 0, nullptr};
    EXPECT_EQ(list_->C_Initialize(&all), CKR_OK);
}

TEST_F(Module, InfoRecordBytes) {
    ASSERT_EQ(list_->C_Initialize(nullptr), CKR_OK);
    CK_INFO info;
    // The filler makes a field that C_GetInfo leaves unwritten show up as a mismatch instead of
    // passing as zero.
    std::memset(&info, 0xEE, sizeof info);
    ASSERT_EQ(list_->C_GetInfo(&info), CKR_OK);
    EXPECT_EQ(list_->C_GetInfo(nullptr), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(info.cryptokiVersion.major, 2);
    EXPECT_EQ(info.cryptokiVersion.minor, 1);
    EXPECT_EQ(info.libraryVersion.major, 2);
    EXPECT_EQ(info.libraryVersion.minor, 0);
    const CK_ULONG flags = info.flags;  // a packed field: copied, not bound
    EXPECT_EQ(flags, 0u);
    // The initialisers fill the rest of each array with zeros, so comparing all 32 bytes checks
    // the padding along with the text.
    char maker[32] = "Halvinor Corporation", description[32] = "Cryptoki Library";  // NUL-padded, not blanks
    EXPECT_EQ(std::memcmp(info.manufacturerID, maker, 32), 0);
    EXPECT_EQ(std::memcmp(info.libraryDescription, description, 32), 0);
#ifdef ULVEX_P11_PACKED
    const unsigned char* b = reinterpret_cast<unsigned char*>(&info);
    EXPECT_EQ(b[0], 2);
    EXPECT_EQ(b[1], 1);
    // The library version comes last: 2 version bytes, 32 of manufacturer, 8 of flags and 32 of
    // description put it at byte 74.
    EXPECT_EQ(b[74], 2);
    EXPECT_EQ(b[75], 0);
#endif
}

TEST_F(Module, SessionAndWrapEntries) {
    ASSERT_EQ(list_->C_Initialize(nullptr), CKR_OK);
    CK_SESSION_HANDLE h = 0;
    ASSERT_EQ(list_->C_OpenSession(1, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &h), CKR_OK);
    EXPECT_GE(h, 101u);
    CK_MECHANISM mech{1, nullptr, 0};
    CK_ULONG len = 0;
    CK_BYTE wrapped[4];
    CK_OBJECT_HANDLE key;
    // The three C_WrapKey calls fix the order of checks: a null length pointer is reported first,
    // then an unknown session, and CKR_FUNCTION_NOT_SUPPORTED only when both are in order.
    EXPECT_EQ(list_->C_WrapKey(h, &mech, 1, 2, wrapped, nullptr), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(list_->C_WrapKey(h + 1000, &mech, 1, 2, wrapped, &len), CKR_SESSION_HANDLE_INVALID);
    EXPECT_EQ(list_->C_WrapKey(h, &mech, 1, 2, wrapped, &len), CKR_FUNCTION_NOT_SUPPORTED);
    EXPECT_EQ(list_->C_UnwrapKey(h, &mech, 1, nullptr, 4, nullptr, 0, &key), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(list_->C_UnwrapKey(h, &mech, 1, wrapped, 4, nullptr, 0, &key), CKR_FUNCTION_NOT_SUPPORTED);
    EXPECT_EQ(list_->C_VerifyRecoverInit(h, &mech, 1), CKR_MECHANISM_INVALID);
    EXPECT_EQ(list_->C_VerifyRecover(h, wrapped, 4, wrapped, &len), CKR_OPERATION_NOT_INITIALIZED);
    // Entries that continue an operation answer for the session, not for initialisation.
    ASSERT_EQ(list_->C_Finalize(nullptr), CKR_OK);
    // The handle was good until the C_Finalize above, which matched the single C_Initialize and
    // took the open session with it.
    EXPECT_EQ(list_->C_Encrypt(h, wrapped, 4, wrapped, &len), CKR_SESSION_HANDLE_INVALID);
    EXPECT_EQ(list_->C_VerifyRecoverInit(h, &mech, 1), CKR_CRYPTOKI_NOT_INITIALIZED);
}
// Refusals the module makes from its own state, before the token library is asked.
TEST_F(Module, RefusalsBeforeTheTokenLibrary) {
    ASSERT_EQ(list_->C_Initialize(nullptr), CKR_OK);
    CK_SESSION_HANDLE ro = 0, rw = 0;
    ASSERT_EQ(list_->C_OpenSession(1, CKF_SERIAL_SESSION, nullptr, nullptr, &ro), CKR_OK);
    ASSERT_EQ(list_->C_OpenSession(1, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &rw), CKR_OK);
    CK_BBOOL yes = 1;
    CK_ATTRIBUTE token{0x1, &yes, 1}, priv{0x2, &yes, 1};
    // A value other than zero shows that the refused call really clears the handle.
    CK_OBJECT_HANDLE h = 77;
    EXPECT_EQ(list_->C_CreateObject(ro, &token, 1, &h), CKR_SESSION_READ_ONLY);
    EXPECT_EQ(h, 0u);
    // The read-write session gets past the read-only check, so the private attribute is what
    // triggers this refusal. With the same template, a null handle pointer is reported ahead of
    // the login state.
    EXPECT_EQ(list_->C_CreateObject(rw, &priv, 1, &h), CKR_USER_NOT_LOGGED_IN);
    EXPECT_EQ(list_->C_CreateObject(rw, &priv, 1, nullptr), CKR_ARGUMENTS_BAD);
    // A session without the reuse flag deletes nothing and does not say it did.
    EXPECT_EQ(list_->C_DestroyObject(rw, 0x80000001), CKR_ACTION_PROHIBITED);

    CK_BYTE buf[32];
    CK_ULONG len = sizeof buf;
    EXPECT_EQ(list_->C_Encrypt(rw, buf, 8, buf, &len), CKR_OPERATION_NOT_INITIALIZED);
    // C_EncryptUpdate differs from its neighbours: with no operation started it answers
    // CKR_MECHANISM_INVALID, not CKR_OPERATION_NOT_INITIALIZED.
    EXPECT_EQ(list_->C_EncryptUpdate(rw, buf, 8, buf, &len), CKR_MECHANISM_INVALID);
    EXPECT_EQ(list_->C_EncryptFinal(rw, buf, &len), CKR_OPERATION_NOT_INITIALIZED);
    EXPECT_EQ(list_->C_Digest(rw, buf, 8, buf, &len), CKR_OPERATION_NOT_INITIALIZED);
    EXPECT_EQ(list_->C_DigestUpdate(rw, buf, 8), CKR_OPERATION_NOT_INITIALIZED);
    EXPECT_EQ(list_->C_Sign(rw, buf, 8, buf, &len), CKR_OPERATION_NOT_INITIALIZED);
    EXPECT_EQ(list_->C_Verify(rw, buf, 8, buf, 8), CKR_OPERATION_NOT_INITIALIZED);
    EXPECT_EQ(list_->C_Sign(rw + 100, buf, 8, buf, &len), CKR_SESSION_HANDLE_INVALID);

    CK_MECHANISM gen{0x0, nullptr, 0};
    CK_OBJECT_HANDLE pub, pri;
    // Neither template asks for a private object, yet making a key pair still needs a login. The
    // next call shows that a null output handle is reported before that.
    EXPECT_EQ(list_->C_GenerateKeyPair(rw, &gen, &token, 1, &token, 1, &pub, &pri), CKR_USER_NOT_LOGGED_IN);
    EXPECT_EQ(list_->C_GenerateKeyPair(rw, &gen, &token, 1, &token, 1, nullptr, &pri), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(list_->C_GenerateKey(ro, &gen, &priv, 1, &h), CKR_USER_NOT_LOGGED_IN);
    EXPECT_EQ(list_->C_WaitForSlotEvent(CKF_DONT_BLOCK, nullptr, nullptr), CKR_ARGUMENTS_BAD);
}
}  // namespace
