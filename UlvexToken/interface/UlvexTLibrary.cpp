// The function table, the library's static token list and unload hook, and the small key helpers.
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdlib>
#include <cstring>

#include "BankSign.h"
#include "CUlvexTokenList.h"
#include "QbxException.h"
#include "TokenTrace.h"
#include "UlvexStatus.h"
#include "UlvexT.h"
#include "UlvexTCall.h"


#define ULVEXT_ENTRY(f) reinterpret_cast<uintptr_t>(&f)

extern "C" __attribute__((visibility("default"))) const uintptr_t m_functionList[ULVEXT_FUNCTION_SLOTS] = {
    ULVEXT_FUNCTION_LIST_VERSION,
    ULVEXT_ENTRY(UlvexT_ContextInit),    ULVEXT_ENTRY(UlvexT_ContextFinal),    ULVEXT_ENTRY(UlvexT_AddCertToSystem),
    ULVEXT_ENTRY(UlvexT_GetSlotList),    ULVEXT_ENTRY(UlvexT_AppendEventInfo), ULVEXT_ENTRY(UlvexT_WaitForEvent),
    ULVEXT_ENTRY(UlvexT_InitToken),      ULVEXT_ENTRY(UlvexT_ClearToken),      ULVEXT_ENTRY(UlvexT_GetRandBytes),
    ULVEXT_ENTRY(UlvexT_ManTokenParam),  ULVEXT_ENTRY(UlvexT_GetDeviceInfo),   ULVEXT_ENTRY(UlvexT_GetObjectList),
    ULVEXT_ENTRY(UlvexT_CreateObject),   ULVEXT_ENTRY(UlvexT_ReadObject),      ULVEXT_ENTRY(UlvexT_ReadObjectEx),
    ULVEXT_ENTRY(UlvexT_UpdateObject),   ULVEXT_ENTRY(UlvexT_DeleteObject),    ULVEXT_ENTRY(UlvexT_Login),
    ULVEXT_ENTRY(UlvexT_Logout),         ULVEXT_ENTRY(UlvexT_SetPin),          ULVEXT_ENTRY(UlvexT_ChangePin),
    ULVEXT_ENTRY(UlvexT_ReloadPin),      ULVEXT_ENTRY(UlvexT_GeneratePairKey), ULVEXT_ENTRY(UlvexT_GeneratePairKeyEx),
    ULVEXT_ENTRY(UlvexT_ImportPairKey),  ULVEXT_ENTRY(UlvexT_ExportPairKey),   ULVEXT_ENTRY(UlvexT_RsaEncrypt),
    ULVEXT_ENTRY(UlvexT_RsaDecrypt),     ULVEXT_ENTRY(UlvexT_RsaSign),         ULVEXT_ENTRY(UlvexT_RsaSign_varno),
    ULVEXT_ENTRY(UlvexT_RsaVerify),      ULVEXT_ENTRY(UlvexT_DevAlgCalc),      ULVEXT_ENTRY(UlvexT_EccSign),
    ULVEXT_ENTRY(UlvexT_EccVerify),      ULVEXT_ENTRY(UlvexT_EccEncrypt),      ULVEXT_ENTRY(UlvexT_EccDecrypt),
};

long UlvexT_GetFunctionList(uint64_t* out) {
    if (out) *out = reinterpret_cast<uintptr_t>(m_functionList);
    return 0;
}

namespace {

void Token_unload() { QBX_TRACE(g_TokenTrace, 5, "<Function %s Entry>\n", "Token_unload"); }

// Built when the library is loaded, destroyed at process exit; nothing is added to it here.
CUlvexTokenList g_tokenList;

}  // namespace

// The exit handler traces through the settings, so it must run before their statics end: it is
// registered once they are in use (the first connection), not from this file's initialiser,
// which runs before theirs.
void ulvext::RegisterUnloadHook() {
    static const bool registered = std::atexit(Token_unload) == 0;
    (void)registered;
}

namespace {

// A fixed mask of the masked PIN-key form.
const uint32_t kPinKeyMask = 0x3C5AA5C3u;

void XorWords(uint8_t* b) {
    for (int w = 0; w < 4; ++w) {
        uint32_t v;
        std::memcpy(&v, b + 4 * w, 4);
        v ^= kPinKeyMask;
        std::memcpy(b + 4 * w, &v, 4);
    }
}

void SwapBytes(uint8_t* b) { std::swap(b[6], b[10]); }

}  // namespace

void _GenLocalRandKey(uint8_t* out) {
    if (!out) return;
    // The system's generator gives the 16 bytes; their MD5 digest is the key.
    uint8_t seed[16];
    unsigned int n = 16;
    if (RAND_bytes(seed, sizeof seed) != 1 || !EVP_Digest(seed, sizeof seed, out, &n, EVP_md5(), nullptr))
        throw QBX::CQbxException(Ulvex::ULVEX_E_FAIL);
    OPENSSL_cleanse(seed, sizeof seed);
}

void _GetMaskedPinKey(uint8_t* in, uint8_t* out) {
    if (!in || !out) return;
    uint8_t b[16];
    std::memcpy(b, in, 16);
    SwapBytes(b);
    XorWords(b);
    std::memcpy(out, b, 16);
    OPENSSL_cleanse(b, sizeof b);
}

void _GetNoMaskPinKey(uint8_t* in, uint8_t* out) {
    if (!in || !out) return;
    uint8_t b[16];
    std::memcpy(b, in, 16);
    XorWords(b);
    SwapBytes(b);
    std::memcpy(out, b, 16);
    OPENSSL_cleanse(b, sizeof b);
}
