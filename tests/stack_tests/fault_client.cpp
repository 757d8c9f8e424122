// One key operation in a process of its own, through the installed token library or PKCS#11 module
// as their callers load them, so that a key pulled out or a monitor killed mid-operation is seen by
// a fresh process each time and a hang or a crash ends only this process.
//
//   fault-client login SLOT PIN
//   fault-client changepin SLOT OLD NEW
//   fault-client genkey SLOT PIN              a 1024-bit pair on the key
//   fault-client write SLOT PIN               a 300-byte private object
//   fault-client delete SLOT PIN INDEX        a private object
//   fault-client sign SLOT PIN                C_Sign (SHA-256 with RSA) with the key's private key
//   fault-client check SLOT PIN [PIN2]        the key as the next caller finds it (below)
//   fault-client p11data SLOT PIN VALUE       C_CreateObject of a private data object holding VALUE,
//                                             read back with C_GetAttributeValue
//
// Standard output gets "result=<hex>" (the status the call threw or returned; for sign the module's
// CK_RV of the first step that failed). check prints "tries=<n>" (the user PIN tries left, from the
// device information, before any PIN is sent), "serial=<the key's serial>", "pin=1" or "pin=2" (which PIN logged in; "pin=0"
// none), then one line "object=<mask> <index> <length> <fnv-1a of the bytes>" for every object.
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Thrown.h"
#include "p11/Cryptoki.h"
#include "platform/Paths.h"
#include "token/UlvexT.h"

namespace {

void* g_token = nullptr;

template <class F>
F* Fn(void* library, const char* name) {
    void* p = dlsym(library, name);
    if (!p) {
        std::fprintf(stderr, "fault-client: no %s\n", name);
        std::exit(3);
    }
    return reinterpret_cast<F*>(p);
}
#define TOKEN(name) Fn<decltype(name)>(g_token, #name)

using ulvex::test::statusOf;

uint32_t Login(uint32_t slot, std::string pin) {
    return statusOf([&] { return TOKEN(UlvexT_Login)(slot, 2, reinterpret_cast<uint8_t*>(&pin[0]), uint32_t(pin.size())); });
}

uint64_t Fnv(const uint8_t* p, size_t n) {
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

int Check(uint32_t slot, const std::vector<std::string>& pins) {
    _S_DEV_CONFIG config{};
    const uint32_t info = statusOf([&] { return TOKEN(UlvexT_GetDeviceInfo)(slot, 0, &config); });
    std::printf("info=%X\ntries=%u\nserial=%.16s\n", info, info == 0 ? config.userPinInfo[2] : 0xFFu,
                reinterpret_cast<const char*>(config.serial));
    int which = 0;
    for (size_t i = 0; i < pins.size() && !which; ++i)
        if (Login(slot, pins[i]) == 0) which = int(i) + 1;
    std::printf("pin=%d\n", which);
    for (uint32_t mask : {0u, 1u}) {
        uint32_t indexes[64], count = 64;
        const uint32_t listed = statusOf([&] { return TOKEN(UlvexT_GetObjectList)(slot, mask, indexes, &count); });
        std::printf("list%u=%X\n", mask, listed);
        if (listed != 0) continue;
        for (uint32_t i = 0; i < count; ++i) {
            std::vector<uint8_t> bytes(16384);
            uint32_t length = uint32_t(bytes.size());
            const uint32_t read =
                statusOf([&] { return TOKEN(UlvexT_ReadObject)(slot, mask, indexes[i], bytes.data(), &length); });
            if (read != 0) std::printf("object=%u %u read-failed %X\n", mask, indexes[i], read);
            else
                std::printf("object=%u %u %u %016llx\n", mask, indexes[i], length,
                            static_cast<unsigned long long>(Fnv(bytes.data(), length)));
        }
    }
    return 0;
}

// The installed module, initialised, with a logged-in read-write session on slot; the first CK_RV
// that is not CKR_OK.
CK_RV P11Session(CK_SLOT_ID slot, std::string pin, CK_FUNCTION_LIST_EX*& p11, CK_SESSION_HANDLE& h) {
    const std::string path = ulvex::paths::installDir() + "/libJ6P11_VARNO.so";
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        std::fprintf(stderr, "fault-client: %s\n", dlerror());
        std::exit(3);
    }
    if (Fn<CK_RV(CK_FUNCTION_LIST_EX**)>(module, "C_GetFunctionList")(&p11) != CKR_OK) return 0xFFFFFFFF;
    CK_RV rv = p11->C_Initialize(nullptr);
    if (rv != CKR_OK) return rv;
    if ((rv = p11->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &h)) != CKR_OK) return rv;
    return p11->C_Login(h, CKU_USER, reinterpret_cast<CK_UTF8CHAR*>(&pin[0]), pin.size());
}

uint32_t P11Data(CK_SLOT_ID slot, const std::string& pin, std::string value) {
    CK_FUNCTION_LIST_EX* p11 = nullptr;
    CK_SESSION_HANDLE h = 0;
    CK_RV rv = P11Session(slot, pin, p11, h);
    if (rv != CKR_OK) return uint32_t(rv);
    CK_ULONG cls = 0;  // CKO_DATA
    CK_BBOOL yes = 1;
    char label[] = "secret data";
    CK_ATTRIBUTE t[] = {{0x0, &cls, sizeof cls}, {0x1, &yes, 1}, {0x2, &yes, 1}, {0x3, label, sizeof label - 1},
                        {0x11, &value[0], value.size()}};
    CK_OBJECT_HANDLE object = 0;
    if ((rv = p11->C_CreateObject(h, t, 5, &object)) != CKR_OK) return uint32_t(rv);
    std::string back(value.size(), '\0');
    CK_ATTRIBUTE read{0x11, &back[0], back.size()};
    if ((rv = p11->C_GetAttributeValue(h, object, &read, 1)) != CKR_OK) return uint32_t(rv);
    return back == value ? 0 : 0xFFFFFFFD;
}

// C_Sign with the key's private key, in a session of this process; the first CK_RV that is not CKR_OK.
uint32_t P11Sign(CK_SLOT_ID slot, std::string pin) {
    CK_FUNCTION_LIST_EX* p11 = nullptr;
    CK_SESSION_HANDLE h = 0;
    CK_RV rv = P11Session(slot, pin, p11, h);
    if (rv != CKR_OK) return uint32_t(rv);
    CK_ULONG cls = 3;  // CKO_PRIVATE_KEY
    CK_ATTRIBUTE t{0x0, &cls, sizeof cls};
    if ((rv = p11->C_FindObjectsInit(h, &t, 1)) != CKR_OK) return uint32_t(rv);
    CK_OBJECT_HANDLE key = 0;
    CK_ULONG n = 0;
    rv = p11->C_FindObjects(h, &key, 1, &n);
    p11->C_FindObjectsFinal(h);
    if (rv != CKR_OK) return uint32_t(rv);
    if (n != 1) return 0xFFFFFFFE;
    CK_MECHANISM sha256Rsa{0x40, nullptr, 0};
    if ((rv = p11->C_SignInit(h, &sha256Rsa, key)) != CKR_OK) return uint32_t(rv);
    CK_BYTE text[] = "cut at every step", signature[512];
    CK_ULONG length = sizeof signature;
    return uint32_t(p11->C_Sign(h, text, sizeof text - 1, signature, &length));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: fault-client OPERATION SLOT PIN [ARG]\n");
        return 2;
    }
    const std::string op = argv[1];
    const uint32_t slot = uint32_t(std::strtoul(argv[2], nullptr, 10));
    const std::string pin = argv[3], arg = argc > 4 ? argv[4] : "";
    if (op == "sign" || op == "p11data") {
        std::printf("result=%X\n", op == "sign" ? P11Sign(slot, pin) : P11Data(slot, pin, arg));
        return 0;
    }
    const std::string path = ulvex::paths::installDir() + "/libJ6Token_VARNO.so";
    if (!(g_token = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL))) {
        std::fprintf(stderr, "fault-client: %s\n", dlerror());
        return 3;
    }
    if (op == "check") {
        std::vector<std::string> pins{pin};
        if (!arg.empty()) pins.push_back(arg);
        return Check(slot, pins);
    }
    uint32_t result = Login(slot, pin);
    if (op == "changepin" && result == 0) {
        std::string old = pin, now = arg;
        result = statusOf([&] {
            return TOKEN(UlvexT_ChangePin)(slot, 2, reinterpret_cast<uint8_t*>(&old[0]), uint32_t(old.size()),
                                           reinterpret_cast<uint8_t*>(&now[0]), uint32_t(now.size()));
        });
    } else if (op == "genkey" && result == 0) {
        uint32_t keyNumber = 0;
        uint8_t retry[4] = {};
        result = statusOf([&] { return TOKEN(UlvexT_GeneratePairKey)(slot, &keyNumber, 1024, retry, 0); });
    } else if (op == "write" && result == 0) {
        std::vector<uint8_t> data(300);
        for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7 + 3);
        uint32_t index = 0;
        result = statusOf([&] { return TOKEN(UlvexT_CreateObject)(slot, 1, &index, data.data(), 300, 0); });
        std::printf("index=%u\n", index);
    } else if (op == "delete" && result == 0) {
        const uint32_t index = uint32_t(std::strtoul(arg.c_str(), nullptr, 10));
        result = statusOf([&] { return TOKEN(UlvexT_DeleteObject)(slot, 1, index, 0); });
    } else if (op != "login" && op != "changepin" && op != "genkey" && op != "write" && op != "delete") {
        std::fprintf(stderr, "fault-client: unknown operation %s\n", op.c_str());
        return 2;
    }
    std::printf("result=%X\n", result);
    return 0;
}
