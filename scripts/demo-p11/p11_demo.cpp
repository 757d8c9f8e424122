// The demo's signing client: loads the installed PKCS#11 module as any client does, logs in to the
// first key, finds (or generates) an RSA key pair, signs a file's bytes with SHA-256 RSA PKCS #1
// v1.5 and writes the signature and the public key read from the module, for `openssl` to verify.
//
//   p11-demo MODULE TEXT PUBLIC.pem SIGNATURE.bin     (the PIN comes from $P11DEMO_PIN)
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>

#include "p11/Cryptoki.h"

namespace {
// Signs a file through a PKCS#11 module and writes the signature and public key, so that the
// result can be checked without the module. main checks the arguments; run then goes straight
// through: load, initialise, wait for a token, log in, find or generate a key pair, export the
// public half, sign, close. The helpers share p11, the module's function table, so findOne works
// only after run has filled it. Exit code 1 marks a failed step, 2 wrong usage or a missing PIN.
constexpr CK_ATTRIBUTE_TYPE kClass = 0x0, kToken = 0x1, kPrivate = 0x2, kKeyType = 0x100, kModulus = 0x120,
                            kModulusBits = 0x121, kPublicExponent = 0x122, kSign = 0x108;
// These numbers are assigned by the PKCS#11 standard and reach the module as they are, so they
// cannot be renumbered.
constexpr CK_ULONG kPublicKey = 2, kPrivateKey = 3;
constexpr CK_MECHANISM_TYPE kRsaKeyPairGen = 0x0, kSha256RsaPkcs = 0x40;

CK_FUNCTION_LIST_EX* p11 = nullptr;

void step(const std::string& text) { std::printf("  %s\n", text.c_str()); }

// The wait for the token does not go through here, so its retries print nothing.
bool ok(CK_RV rv, const char* call) {
    if (rv == CKR_OK) return true;
    std::fprintf(stderr, "  %s answered 0x%lX\n", call, rv);
    return false;
}

// A blank-padded text field up to its first NUL, without the padding.
std::string padded(const CK_UTF8CHAR* field, size_t size) {
    std::string text(reinterpret_cast<const char*>(field), size);
    // Without a NUL, find answers npos; min turns that into the size, and nothing is erased.
    text.erase(std::min(text.find('\0'), text.size()));
    // For a field of blanks only, npos + 1 wraps round to 0 and the whole text goes. "AB12    "
    // keeps its first four characters.
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

// The first object of the class: 0 when there is none.
CK_OBJECT_HANDLE findOne(CK_SESSION_HANDLE h, CK_ULONG cls) {
    CK_ATTRIBUTE t{kClass, &cls, sizeof cls};
    CK_OBJECT_HANDLE found = 0;
    CK_ULONG n = 0;
    if (!ok(p11->C_FindObjectsInit(h, &t, 1), "C_FindObjectsInit")) return 0;
    const bool got = ok(p11->C_FindObjects(h, &found, 1, &n), "C_FindObjects");
    // Ends the search even when C_FindObjects failed, because a session holds one search at a time
    // and the next C_FindObjectsInit would be refused.
    p11->C_FindObjectsFinal(h);
    // 0 can stand for "none" because PKCS#11 reserves it as the invalid handle.
    return got && n == 1 ? found : 0;
}

// The public key as PEM from its modulus and exponent.
bool writePublicKey(const std::vector<unsigned char>& n, const std::vector<unsigned char>& e, const char* path) {
    // PKCS#11 returns both numbers with the highest byte first, which is the order BN_bin2bn
    // reads.
    BIGNUM* bn = BN_bin2bn(n.data(), static_cast<int>(n.size()), nullptr);
    BIGNUM* be = BN_bin2bn(e.data(), static_cast<int>(e.size()), nullptr);
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, bn);
    OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, be);
    // The builder only refers to bn and be until this call copies their values, so they must not
    // be freed earlier.
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    EVP_PKEY* key = nullptr;
    bool written = false;
    if (ctx && EVP_PKEY_fromdata_init(ctx) == 1 && EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params) == 1) {
        if (FILE* f = std::fopen(path, "w")) {
            written = PEM_write_PUBKEY(f, key) == 1;
            // fclose stands on the left of && so that it runs even after a failed write. It also
            // reports data that could not be flushed.
            written = std::fclose(f) == 0 && written;
        }
    }
    // These functions accept null, so one clean-up serves each outcome above.
    EVP_PKEY_free(key);
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(bld);
    BN_free(bn);
    BN_free(be);
    return written;
}

int run(const char* module, const char* textPath, const char* pubPath, const char* sigPath) {
    const char* pinText = std::getenv("P11DEMO_PIN");
    if (!pinText) {
        std::fprintf(stderr, "set P11DEMO_PIN to the key's PIN\n");
        return 2;
    }
    std::ifstream in(textPath, std::ios::binary);
    // The parentheses around the first iterator keep this from being read as a function
    // declaration.
    std::vector<unsigned char> text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    // RTLD_NOW resolves the module's functions at once, so a missing one fails here and not
    // halfway through.
    void* lib = dlopen(module, RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        std::fprintf(stderr, "  dlopen: %s\n", dlerror());
        return 1;
    }
    step("dlopen: loaded the module");
    auto get = reinterpret_cast<CK_C_GetFunctionList>(dlsym(lib, "C_GetFunctionList"));
    if (!get || !ok(get(&p11), "C_GetFunctionList")) return 1;
    step("C_GetFunctionList: version " + std::to_string(p11->version.major) + "." +
         std::to_string(p11->version.minor));
    if (!ok(p11->C_Initialize(nullptr), "C_Initialize")) return 1;
    step("C_Initialize: CKR_OK");

    // The monitor may still be bringing the key up.
    CK_SLOT_ID slot = 0;
    CK_TOKEN_INFO info{};
    bool ready = false;
    // Up to 200 tries 100 ms apart, about 20 seconds besides the calls themselves. count is set
    // anew each time because it goes in as the room in slot and comes out as the number found.
    for (int i = 0; i < 200 && !ready; ++i) {
        CK_ULONG count = 1;
        ready = p11->C_GetSlotList(1, &slot, &count) == CKR_OK && count >= 1 &&
                p11->C_GetTokenInfo(slot, &info) == CKR_OK;
        if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!ready) {
        std::fprintf(stderr, "  no key with a token came up\n");
        return 1;
    }
    step("C_GetSlotList, C_GetTokenInfo: slot " + std::to_string(slot) + ", token serial \"" +
         padded(info.serialNumber, sizeof info.serialNumber) + "\"");

    CK_SESSION_HANDLE h = 0;
    // PKCS#11 demands the serial flag for each session, and a read-write session is needed to
    // create a key pair on the token.
    if (!ok(p11->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION | CKF_REUSE_SESSION, nullptr, nullptr, &h),
            "C_OpenSession"))
        return 1;
    step("C_OpenSession: session " + std::to_string(h));
    std::string pin(pinText);
    const CK_RV login = p11->C_Login(h, CKU_USER, reinterpret_cast<CK_UTF8CHAR*>(&pin[0]), pin.size());
    // The login result is checked only after this, so the copy is wiped when the login fails too.
    OPENSSL_cleanse(&pin[0], pin.size());
    if (!ok(login, "C_Login")) return 1;
    step("C_Login: user logged in");

    CK_OBJECT_HANDLE key = findOne(h, kPrivateKey), pub = findOne(h, kPublicKey);
    // Both halves are required: with either one missing, a new pair is generated.
    if (key && pub) {
        step("C_FindObjects: the key holds a key pair already, private key " + std::to_string(key));
    } else {
        CK_ULONG rsa = 0, bits = 2048;
        // The bytes 1, 0, 1 are the exponent 65537, highest byte first.
        CK_BYTE exponent[] = {1, 0, 1}, yes = 1;
        CK_MECHANISM gen{kRsaKeyPairGen, nullptr, 0};
        CK_ATTRIBUTE pubT[] = {{kKeyType, &rsa, sizeof rsa}, {kModulusBits, &bits, sizeof bits},
                               {kPublicExponent, exponent, 3}, {kToken, &yes, 1}};
        // kToken stores the pair on the key beyond this session, so a later run can find it and
        // skip the generation. The counts 4 and 3 in the call must match these arrays.
        CK_ATTRIBUTE priT[] = {{kToken, &yes, 1}, {kPrivate, &yes, 1}, {kSign, &yes, 1}};
        CK_OBJECT_HANDLE genPub = 0, genPri = 0;
        if (!ok(p11->C_GenerateKeyPair(h, &gen, pubT, 4, priT, 3, &genPub, &genPri), "C_GenerateKeyPair")) return 1;
        step("C_GenerateKeyPair: RSA-2048 generated on the key");
        // Those handles name the module's own list; the key's objects are found again.
        key = findOne(h, kPrivateKey);
        pub = findOne(h, kPublicKey);
        if (!key || !pub) {
            std::fprintf(stderr, "  the generated pair was not found\n");
            return 1;
        }
        step("C_FindObjects: private key " + std::to_string(key) + ", public key " + std::to_string(pub));
    }

    // Room for a modulus of up to 4096 bits. The module puts the real lengths into ulValueLen and
    // the vectors are cut to them: 2048 bits leave 256 bytes.
    std::vector<unsigned char> modulus(512), exponent(16);
    CK_ATTRIBUTE parts[] = {{kModulus, modulus.data(), modulus.size()}, {kPublicExponent, exponent.data(), exponent.size()}};
    if (!ok(p11->C_GetAttributeValue(h, pub, parts, 2), "C_GetAttributeValue")) return 1;
    modulus.resize(parts[0].ulValueLen);
    exponent.resize(parts[1].ulValueLen);
    if (!writePublicKey(modulus, exponent, pubPath)) {
        std::fprintf(stderr, "  could not write %s\n", pubPath);
        return 1;
    }
    step("C_GetAttributeValue: " + std::to_string(modulus.size() * 8) + "-bit modulus, public key written to " +
         pubPath);

    // This mechanism does the hashing itself, so C_Sign gets the whole text and not a digest.
    CK_MECHANISM mech{kSha256RsaPkcs, nullptr, 0};
    if (!ok(p11->C_SignInit(h, &mech, key), "C_SignInit")) return 1;
    CK_ULONG sigLen = 0;
    // With a null buffer C_Sign only reports the length needed and keeps the operation open, so
    // the second call needs no new C_SignInit. That call may report a smaller length, hence the
    // resize after it.
    if (!ok(p11->C_Sign(h, text.data(), text.size(), nullptr, &sigLen), "C_Sign")) return 1;
    std::vector<unsigned char> sig(sigLen);
    if (!ok(p11->C_Sign(h, text.data(), text.size(), sig.data(), &sigLen), "C_Sign")) return 1;
    sig.resize(sigLen);
    std::ofstream(sigPath, std::ios::binary).write(reinterpret_cast<char*>(sig.data()), sig.size());
    step("C_SignInit, C_Sign (SHA-256 RSA PKCS #1 v1.5): " + std::to_string(text.size()) + " bytes signed, " +
         std::to_string(sig.size()) + "-byte signature written to " + sigPath);

    p11->C_Logout(h);
    p11->C_CloseSession(h);
    // Comes last, because the session calls are not valid after it.
    p11->C_Finalize(nullptr);
    step("C_Logout, C_CloseSession, C_Finalize");
    return 0;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: p11-demo MODULE TEXT PUBLIC.pem SIGNATURE.bin\n");
        return 2;
    }
    return run(argv[1], argv[2], argv[3], argv[4]);
}
