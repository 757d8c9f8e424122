// A key pulled while C_CreateObject writes a token object: the call fails, and the object it did not
// finish is listed nowhere, neither by the same process right after nor once the same key (same
// serial, same state folder) is plugged back.
#include <thread>

#include "E2EStack.h"

namespace {
using namespace p11e2e;

CK_UTF8CHAR kPin[] = "12345678";
const char kLabel[] = "pulled-mid-write";

struct PulledCreate : ModuleEndToEnd {
    keysim::bus::KeySpec spec;
    PulledCreate() { spec.serial = "HVRPULLED0000001"; }

    // A logged-in session on the slot, once the module answers for its token.
    CK_SESSION_HANDLE LoggedIn(CK_SLOT_ID slot) {
        eventually([&] {
            CK_TOKEN_INFO info;
            return p11->C_GetTokenInfo(slot, &info) == CKR_OK;
        });
        CK_SESSION_HANDLE h = 0;
        EXPECT_EQ(p11->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &h), CKR_OK);
        EXPECT_EQ(p11->C_Login(h, CKU_USER, kPin, 8), CKR_OK);
        return h;
    }
    // The handles of public-key objects with the test's label in the session's slot (none when the
    // search is refused: a session whose key is gone answers that instead).
    std::vector<CK_OBJECT_HANDLE> Labelled(CK_SESSION_HANDLE h) {
        CK_ULONG cls = 2;
        CK_ATTRIBUTE t[] = {{0x0, &cls, sizeof cls}, {0x3, const_cast<char*>(kLabel), sizeof kLabel - 1}};
        std::vector<CK_OBJECT_HANDLE> found;
        if (p11->C_FindObjectsInit(h, t, 2) != CKR_OK) return found;
        CK_OBJECT_HANDLE batch[16];
        CK_ULONG n = 0;
        while (p11->C_FindObjects(h, batch, 16, &n) == CKR_OK && n > 0) found.insert(found.end(), batch, batch + n);
        p11->C_FindObjectsFinal(h);
        return found;
    }
};

TEST_F(PulledCreate, AnInterruptedWriteLeavesNoObject) {
    const ulvex::test::PluggedKey key = g_stack->plug(spec);
    ASSERT_NE(key.slot, 0u);
    const CK_SESSION_HANDLE h = LoggedIn(key.slot);
    ASSERT_TRUE(Labelled(h).empty());

    CK_ULONG cls = 2, rsa = 0;
    CK_BBOOL yes = 1;
    unsigned char modulus[128], exponent[] = {1, 0, 1};
    for (size_t i = 0; i < sizeof modulus; ++i) modulus[i] = static_cast<unsigned char>(0xC1 + i);
    CK_ATTRIBUTE t[] = {{0x0, &cls, sizeof cls},          {0x100, &rsa, sizeof rsa},
                        {0x1, &yes, 1},                   {0x3, const_cast<char*>(kLabel), sizeof kLabel - 1},
                        {0x120, modulus, sizeof modulus}, {0x122, exponent, sizeof exponent}};
    // The key carries out the write's first command but never answers it: it is pulled meanwhile.
    const size_t before = g_stack->bus().log(key.info.id).size();
    g_stack->bus().armFault(key.info.id, keysim::FaultKind::HoldResponse);
    bool gone = false;
    std::thread pull([&] {
        eventually([&] { return g_stack->bus().log(key.info.id).size() > before; });
        gone = g_stack->unplug(key);
    });
    CK_OBJECT_HANDLE created = 0;
    EXPECT_NE(p11->C_CreateObject(h, t, 6, &created), CKR_OK);
    pull.join();
    EXPECT_TRUE(gone) << "the pulled key's slot goes";
    EXPECT_TRUE(Labelled(h).empty()) << "the same process lists no unfinished object";

    const ulvex::test::PluggedKey back = g_stack->plug(spec);
    ASSERT_NE(back.slot, 0u);
    const CK_SESSION_HANDLE again = LoggedIn(back.slot);
    EXPECT_TRUE(Labelled(again).empty()) << "nor once the same key is back";
}

}  // namespace
