// SoftHSM2 through its function list, built with the natural PKCS#11 layout.
#include "p11_softhsm.h"

#include <dlfcn.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "TestRoot.h"
#include "p11/Cryptoki.h"

#ifndef ULVEX_P11_NATURAL_LAYOUT
#error "SoftHSM2 reads the natural PKCS#11 layout only"
#endif

namespace p11bench {

namespace {
// Takes a SoftHSM2 token from an empty folder to a usable signing key, then signs with it. The
// constructor writes a configuration, loads the module, initialises a token, sets its user PIN,
// logs in and generates the key pair; each step needs what the one before it left, so their order
// is fixed. The session and private key handle stay in Impl, where sign() picks them up for every
// signature. Setup failures leave through exceptions, most of them raised by check(), while sign()
// only answers false.
constexpr CK_ATTRIBUTE_TYPE kClass = 0x0, kToken = 0x1, kPrivate = 0x2, kSign = 0x108, kVerify = 0x10A,
                            kKeyType = 0x100, kModulusBits = 0x121, kPublicExponent = 0x122;
constexpr CK_FLAGS kTokenInitialized = 0x400;
constexpr CK_MECHANISM_TYPE kRsaKeyPairGen = 0x0, kSha256RsaPkcs = 0x40;
}  // namespace

struct SoftHsmSigner::Impl {
    void* module = nullptr;
    CK_FUNCTION_LIST_EX* p11 = nullptr;
    CK_SESSION_HANDLE session = 0;
    CK_OBJECT_HANDLE key = 0;
    std::string folder;
    // Also runs when the constructor throws, so a half-made token folder goes as well.
    ~Impl() {
        // The function list lies inside the loaded module, so the calls through it must come
        // before dlclose.
        if (p11) {
            p11->C_CloseAllSessions(0);
            p11->C_Finalize(nullptr);
        }
        if (module) dlclose(module);
        if (!folder.empty()) ulvex::test::removeTree(folder);
    }
};

static void check(CK_RV rv, const char* step) {
    if (rv != CKR_OK) throw std::runtime_error(std::string("SoftHSM2 ") + step + " answered " + std::to_string(rv));
}

// The member m is complete before the body starts, so a throw below still destroys Impl although
// ~SoftHsmSigner does not run.
SoftHsmSigner::SoftHsmSigner(const std::string& modulePath) : m(new Impl) {
    // mkdtemp writes the final name over the six X characters, so this must be a writable array.
    char folderTemplate[] = "/tmp/p11bench.XXXXXX";
    if (!mkdtemp(folderTemplate)) throw std::runtime_error("no folder for SoftHSM2");
    m->folder = folderTemplate;
    const std::string& folder = m->folder;
    const std::string tokens = folder + "/tokens";
    ::mkdir(tokens.c_str(), 0700);
    const std::string conf = folder + "/softhsm2.conf";
    // The temporary stream is flushed and closed at the end of this statement, so the
    // configuration is complete on disk before C_Initialize.
    std::ofstream(conf) << "directories.tokendir = " << tokens << "\nobjectstore.backend = file\nlog.level = ERROR\n";
    ::setenv("SOFTHSM2_CONF", conf.c_str(), 1);

    m->module = dlopen(modulePath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m->module) throw std::runtime_error(std::string("SoftHSM2 module: ") + dlerror());
    auto get = reinterpret_cast<CK_RV (*)(CK_FUNCTION_LIST_EX**)>(dlsym(m->module, "C_GetFunctionList"));
    if (!get) throw std::runtime_error("SoftHSM2 has no C_GetFunctionList");
    check(get(&m->p11), "C_GetFunctionList");
    CK_FUNCTION_LIST_EX* p = m->p11;
    check(p->C_Initialize(nullptr), "C_Initialize");

    // PKCS#11 token labels are 32 bytes filled up with blanks and carry no terminating zero: here
    // "bench" and 27 spaces.
    CK_UTF8CHAR so[] = "87654321", pin[] = "12345678", label[32];
    std::memset(label, ' ', sizeof label);
    std::memcpy(label, "bench", 5);
    // The token initialised here moves to a new slot id, so it is found again by its label.
    auto findSlot = [&](bool initialised) {
        std::vector<CK_SLOT_ID> slots(16);
        // On entry count is the room in the array, on return the number of slots filled in; with
        // more than 16 slots the call fails and check() throws.
        CK_ULONG count = slots.size();
        check(p->C_GetSlotList(1, slots.data(), &count), "C_GetSlotList");
        for (CK_ULONG i = 0; i < count; ++i) {
            CK_TOKEN_INFO info;
            if (p->C_GetTokenInfo(slots[i], &info) != CKR_OK) continue;
            const bool done = (info.flags & kTokenInitialized) != 0;
            // An uninitialised slot is taken as it comes; an initialised one must also match all
            // 32 label bytes, padding included.
            if (done == initialised && (!done || std::memcmp(info.label, label, sizeof label) == 0)) return slots[i];
        }
        throw std::runtime_error(initialised ? "SoftHSM2 lost the new token" : "SoftHSM2 has no free slot");
    };
    CK_SLOT_ID slot = findSlot(false);
    check(p->C_InitToken(slot, so, 8, label), "C_InitToken");
    slot = findSlot(true);
    check(p->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &m->session), "C_OpenSession");
    // Only the security officer may set the user PIN, and the logout is needed because a token
    // takes one kind of login at a time.
    check(p->C_Login(m->session, CKU_SO, so, 8), "C_Login (SO)");
    check(p->C_InitPIN(m->session, pin, 8), "C_InitPIN");
    check(p->C_Logout(m->session), "C_Logout");
    check(p->C_Login(m->session, CKU_USER, pin, 8), "C_Login");

    CK_ULONG rsa = 0, bits = 2048, pubClass = 2, priClass = 3;
    // The exponent is a big-endian number: 01 00 01 is 65537.
    CK_BYTE exponent[] = {1, 0, 1}, yes = 1, no = 0;
    // With kToken set to no in both templates the keys are session objects, which vanish when the
    // session closes, so m->session must stay open as long as sign() is used.
    CK_ATTRIBUTE pubT[] = {{kClass, &pubClass, sizeof pubClass}, {kKeyType, &rsa, sizeof rsa},
                           {kModulusBits, &bits, sizeof bits},   {kPublicExponent, exponent, 3},
                           {kToken, &no, 1},                     {kVerify, &yes, 1}};
    CK_ATTRIBUTE priT[] = {{kClass, &priClass, sizeof priClass}, {kKeyType, &rsa, sizeof rsa},
                           {kToken, &no, 1}, {kPrivate, &yes, 1}, {kSign, &yes, 1}};
    CK_MECHANISM gen{kRsaKeyPairGen, nullptr, 0};
    CK_OBJECT_HANDLE pub = 0;
    check(p->C_GenerateKeyPair(m->session, &gen, pubT, 6, priT, 5, &pub, &m->key), "C_GenerateKeyPair");
}

SoftHsmSigner::~SoftHsmSigner() = default;

// On entry *sigLen is the room in sig, and an RSA-2048 signature needs 256 bytes. If C_SignInit
// fails, *sigLen keeps its value. A session holds one signing operation at a time, so calls on one
// object must not overlap.
bool SoftHsmSigner::sign(const uint8_t* data, size_t len, uint8_t* sig, size_t* sigLen) {
    CK_MECHANISM mech{kSha256RsaPkcs, nullptr, 0};
    if (m->p11->C_SignInit(m->session, &mech, m->key) != CKR_OK) return false;
    CK_ULONG out = *sigLen;
    const bool ok =
        m->p11->C_Sign(m->session, const_cast<uint8_t*>(data), len, sig, &out) == CKR_OK;
    *sigLen = out;
    return ok;
}

}  // namespace p11bench
