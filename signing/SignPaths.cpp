// CGMUsbKeyCommonEx: the bank signature of a text with the key's signing certificate.
#include <cstring>
#include <memory>

#include "EncodeTrsmit.h"
#include "GMUsbKeyCommonEx.h"
#include "OpenAlg.h"
#include "OsslBase64.h"
#include "PluginTrace.h"
#include "SignErrors.h"
#include "SignHash.h"
#include "token/BankSignTypes.h"
#include "token/P11Token.h"

namespace {

// Both the size of the signature buffer and the capacity announced to the key; the length that
// comes back is checked against it.
constexpr uint32_t kSignatureRoom = 300;

struct DeleteArray {
    void operator()(unsigned char* p) const { delete[] p; }
};
// The PKCS #7 block comes from the Ossl wrapper and goes back to its own free function, while the
// converted text is released with delete[].
struct FreePkcs7 {
    void operator()(unsigned char* p) const { Ossl_PKCS7_free(p); }
};

}  // namespace

long CGMUsbKeyCommonEx::GMUsbKeySign(const char* certDN, long hashType, long flag, const char* data, char* out,
                                     unsigned int outLen) {
    return Sign(false, certDN, hashType, flag, data, out, outLen);
}

long CGMUsbKeyCommonEx::GMUsbKeySign_PubKey(const char* pubKeyMD5, long hashType, long flag, const char* data,
                                            char* out, unsigned int outLen) {
    return Sign(true, pubKeyMD5, hashType, flag, data, out, outLen);
}

// Finds the certificate by public key or by name, asks for the PIN, has the key sign the converted
// text and returns the result as Base64. Failures leave through Fail, and out is written only at
// the very end.
long CGMUsbKeyCommonEx::Sign(bool byPubKey, const char* selector, long hashType, long flag, const char* data,
                             char* out, unsigned int outLen) {
    m_ulLastError = 0;
    QBX_TRACE(g_PluginTrace, 5, "%s: hash %ld, flag %ld\n", byPubKey ? "GMUsbKeySign_PubKey" : "GMUsbKeySign",
              hashType, flag);
    uint32_t slot = 0;
    _S_DEV_CONFIG config{};
    if (long r = GM_CheckDevice(slot, config)) return Fail(r);
    // Tested after the device, so a missing key is reported before a missing selector.
    if (!selector || !*selector) return Fail(GM_E_PARAM);

    uint32_t encoding = 0;
    if (m_p11.Inter().GetEncodeType(slot, &encoding) != 0) return Fail(GM_E_READ);
    m_encoding = encoding;
    auto found = std::make_unique<CertFound>();
    const std::string mediaId = MediaIdOf(config);
    long r;
    if (byPubKey) {
        r = X_P7_FindCert_PubKey(slot, config, mediaId.c_str(), selector, *found);
    } else {
        auto cn = std::make_unique<char[]>(1024), ou = std::make_unique<char[]>(256), o = std::make_unique<char[]>(256);
        // The parser fills cn, ou, o in that order, while the search below takes cn, o, ou. All
        // are plain char pointers, so the compiler will not notice a swap.
        X_ParseQELBDN(selector, cn.get(), ou.get(), o.get());
        r = X_P7_FindCert_DN(slot, config, mediaId.c_str(), cn.get(), o.get(), ou.get(), *found);
    }
    if (r) return Fail(r);

    const bool sm2 = found->alg == SIGN_ALG_SM2;
    // SM2 keys go with the SM3 index and other keys with the remaining ones. The range is tested
    // first because hashType indexes kHashes on the next line.
    if (hashType < 0 || hashType > kSm3Index || sm2 != (hashType == kSm3Index)) return Fail(GM_E_PARAM);
    const HashRow hash = kHashes[hashType];

    // Asked for only after the certificate and the hash have been accepted, so that a request
    // refused by then does not bother the user with a PIN dialog.
    if (long pin = X_Login(slot)) return Fail(pin);
    if (found->pairType == 2) return Fail(GM_E_PARAM);

    unsigned char* convertedRaw = nullptr;
    size_t convertedLength = 0;
    // The text is signed in the encoding read from the key, not in the caller's; null data counts
    // as length 0.
    EncodeTrsmit(m_encoding, data, data ? std::strlen(data) : 0, &convertedRaw, &convertedLength);
    std::unique_ptr<unsigned char[], DeleteArray> converted(convertedRaw);

    unsigned char signature[kSignatureRoom] = {};
    _S_DEV_SIGN_PARAM request{};
    request.ulSize = sizeof request;
    request.ulKeyID = found->keyIndex;
    request.ulAlgType = found->alg;
    request.ulKeyPairType = found->pairType;
    request.ulHashFlag = hash.hashFlag;
    // The request only borrows its pointers: converted, found and signature must stay alive until
    // the key has signed.
    request.pData = converted.get();
    request.ulDataLen = static_cast<uint32_t>(convertedLength);
    request.pPubKey = found->pubKey;
    request.ulPubKeyLen = found->pubKeyLen;
    request.ulSignLen = kSignatureRoom;
    request.pSign = signature;
    if (uint32_t status = P11_TOKEN_Sign_QELB(slot, &request)) return Fail(X_ToKenErrToQELB(status));
    // ulSignLen went in as the capacity and is read back as the signature's length, so a value
    // above the buffer must not reach the code below.
    if (request.ulSignLen > kSignatureRoom) return Fail(GM_E_OTHER);
    m_keyIndex = found->keyIndex;

    // The bytes to encode: a SignedData with or without the converted text, or the signature.
    std::unique_ptr<unsigned char, FreePkcs7> der;
    const unsigned char* bytes = signature;
    int length = static_cast<int>(request.ulSignLen);
    // Flag 1 wraps the signature together with the converted text, flag 2 wraps it without the
    // text, and flag 3 leaves the bare signature.
    if (flag == 1 || flag == 2) {
        unsigned char* p7 = nullptr;
        int p7Length = 0;
        const bool content = flag == 1;
        if (Ossl_PKCS7_Sign(hash.digestType, content ? converted.get() : nullptr,
                            content ? static_cast<int>(convertedLength) : 0, signature, length, found->cert,
                            static_cast<int>(found->certLen), &p7, &p7Length) != 1)
            return Fail(GM_E_PKCS7);
        // der owns the block from here on; bytes points into it, so der has to outlive the Base64
        // step.
        der.reset(p7);
        bytes = p7;
        length = p7Length;
    } else if (flag != 3) {
        return Fail(GM_E_PKCS7);
    }

    // 64-character lines, each ended by a line feed: at most 4/3 of the bytes plus the line feeds.
    std::unique_ptr<char[]> text(new char[2 * size_t(length) + 4]());
    unsigned textLength = 0;
    Ossl_Base64Encode(bytes, length, text.get(), &textLength);
    // The length excludes the NUL. A 256-byte signature gives 344 characters and 6 line feeds, 350
    // in all, so outLen must be at least 351.
    if (!out || size_t(textLength) + 1 > outLen) return Fail(GM_E_OTHER);
    std::memcpy(out, text.get(), textLength);
    out[textLength] = 0;
    m_ulLastError = 0;
    QBX_TRACE(g_PluginTrace, 5, "signed: %u characters\n", textLength);
    return 0;
}
