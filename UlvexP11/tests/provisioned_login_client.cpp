// A caller of the installed PKCS#11 module and token library in a process of its own, doing what the
// signing library does with a provisioned key: find the container and read the private-key record
// before any login, then log in with P11_TOKEN_Login and sign with C_Sign in a reuse session and with
// P11_TOKEN_Sign_QELB.
//
//   provisioned-login-client SLOT CONTAINER DIGESTINFO_FILE TEXT_FILE OUTDIR [PIN]
//
// Without PIN the process does not log in. Every step's result goes to standard output as a line
// "step=value" (return values in hex); signatures go to OUTDIR/c_sign.sig and OUTDIR/qelb.sig.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "p11/Cryptoki.h"
#include "platform/Paths.h"
#include "token/BankSignTypes.h"
#include "token/P11Token.h"

namespace {

using Bytes = std::vector<unsigned char>;
constexpr CK_ATTRIBUTE_TYPE kClass = 0x0, kLabel = 0x3, kKeyIndex = 0x80000002, kContainerName = 0x80000004;
constexpr CK_ULONG kData = 0, kPrivateKey = 3;

Bytes ReadFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const unsigned char* bytes, size_t length) {
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(bytes),
                                                                  static_cast<std::streamsize>(length));
}

void Report(const char* step, unsigned long value) { std::printf("%s=%lX\n", step, value); }

// The objects of a class whose container name is container.
std::vector<CK_OBJECT_HANDLE> Find(CK_FUNCTION_LIST_EX* p11, CK_SESSION_HANDLE h, CK_ULONG cls,
                                   const std::string& container) {
    CK_ATTRIBUTE t[] = {{kClass, &cls, sizeof cls},
                        {kContainerName, const_cast<char*>(container.data()), container.size()}};
    std::vector<CK_OBJECT_HANDLE> found;
    if (p11->C_FindObjectsInit(h, t, 2) != CKR_OK) return found;
    CK_OBJECT_HANDLE batch[8];
    CK_ULONG n = 0;
    while (p11->C_FindObjects(h, batch, 8, &n) == CKR_OK && n > 0) found.insert(found.end(), batch, batch + n);
    p11->C_FindObjectsFinal(h);
    return found;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6 && argc != 7) {
        std::fprintf(stderr, "usage: provisioned-login-client SLOT CONTAINER DIGESTINFO_FILE TEXT_FILE OUTDIR [PIN]\n");
        return 2;
    }
    const CK_SLOT_ID slot = std::strtoul(argv[1], nullptr, 10);
    const std::string container = argv[2], outDir = argv[5];
    Bytes digestInfo = ReadFile(argv[3]), text = ReadFile(argv[4]);

    // The token library is the module's own dependency: its functions come through the module's
    // handle, so that both share one record of this process's login.
    const std::string module = ulvex::paths::installDir() + "/libJ6P11_VARNO.so";
    void* library = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::fprintf(stderr, "provisioned-login-client: %s\n", dlerror());
        return 3;
    }
    auto getList = reinterpret_cast<CK_RV (*)(CK_FUNCTION_LIST_EX**)>(dlsym(library, "C_GetFunctionList"));
    auto login = reinterpret_cast<decltype(&P11_TOKEN_Login)>(dlsym(library, "P11_TOKEN_Login"));
    auto signQelb = reinterpret_cast<decltype(&P11_TOKEN_Sign_QELB)>(dlsym(library, "P11_TOKEN_Sign_QELB"));
    CK_FUNCTION_LIST_EX* p11 = nullptr;
    if (!getList || !login || !signQelb || getList(&p11) != CKR_OK || p11->C_Initialize(nullptr) != CKR_OK) {
        std::fprintf(stderr, "provisioned-login-client: the module does not start\n");
        return 3;
    }

    CK_SESSION_HANDLE h = 0;
    Report("C_OpenSession", p11->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_REUSE_SESSION, nullptr, nullptr, &h));
    Report("containers", Find(p11, h, kData, container).size());
    const std::vector<CK_OBJECT_HANDLE> keys = Find(p11, h, kPrivateKey, container);
    Report("private_keys", keys.size());
    const CK_OBJECT_HANDLE key = keys.empty() ? 0 : keys.front();
    unsigned char index = 0;
    char label[32] = {};
    CK_ATTRIBUTE read[] = {{kKeyIndex, &index, 1}, {kLabel, label, sizeof label - 1}};
    Report("C_GetAttributeValue", p11->C_GetAttributeValue(h, key, read, 2));
    Report("key_index", index);
    std::printf("label=%s\n", label);

    if (argc == 7) {
        std::string pin = argv[6];
        Report("P11_TOKEN_Login", login(static_cast<uint32_t>(slot), 2, reinterpret_cast<uint8_t*>(&pin[0]),
                                        static_cast<uint32_t>(pin.size())));
    }

    CK_MECHANISM rsa{0x1, nullptr, 0};  // CKM_RSA_PKCS over the caller's DigestInfo
    Report("C_SignInit", p11->C_SignInit(h, &rsa, key));
    unsigned char signature[512];
    CK_ULONG signatureLength = sizeof signature;
    const CK_RV signed_ = p11->C_Sign(h, digestInfo.data(), digestInfo.size(), signature, &signatureLength);
    Report("C_Sign", signed_);
    if (signed_ == CKR_OK) WriteFile(outDir + "/c_sign.sig", signature, signatureLength);

    unsigned char bankSignature[300];
    _S_DEV_SIGN_PARAM request{};
    request.ulSize = sizeof request;
    request.ulKeyID = index;
    request.ulAlgType = 1;
    request.ulKeyPairType = 1;
    request.ulHashFlag = SIGN_HASH_SHA256;
    request.pData = text.data();
    request.ulDataLen = static_cast<uint32_t>(text.size());
    request.ulSignLen = sizeof bankSignature;
    request.pSign = bankSignature;
    const uint32_t bank = signQelb(static_cast<uint32_t>(slot), &request);
    Report("P11_TOKEN_Sign_QELB", bank);
    if (bank == 0) WriteFile(outDir + "/qelb.sig", bankSignature, request.ulSignLen);
    // No logout and no C_Finalize: a process that ends so leaves the key logged in for the next one.
    return 0;
}
