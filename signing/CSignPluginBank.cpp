// CSignPlugin: the bank signature over the transfer text, and the core's steps under the class's
// names (each calls the core: one implementation).
#include <strings.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

#include "CSignPlugin.h"
#include "EncodeTrsmit.h"
#include "OpenAlg.h"
#include "OsslBase64.h"
#include "OsslCert.h"
#include "SignErrors.h"
#include "SignRequest.h"
#include "TransData.h"
#include "pinpad/PadParam.h"
#include "token/P11Token.h"

namespace {

constexpr uint32_t kTransDataParam = 100303;
// Room for the key's signature in bytes: RSA-2048 needs 256 and fits, while RSA-4096 would need
// 512.
constexpr uint32_t kSignatureRoom = 300;

// Lets a unique_ptr return the buffer through the function that belongs to Ossl_PKCS7_Sign, not
// through delete.
struct FreePkcs7 {
    void operator()(unsigned char* p) const { Ossl_PKCS7_free(p); }
};

// Base64 in 64-character lines, each ended by a line feed.
std::string Base64(const unsigned char* bytes, size_t length) {
    // Twice the input plus 4 covers the growth by a third, the line feeds and a NUL. One byte
    // gives 4 characters and a line feed, 5 of the 6 places; 48 bytes give 65 of 100. The text is
    // then cut to the reported length.
    std::string text(2 * length + 4, '\0');
    unsigned textLength = 0;
    Ossl_Base64Encode(bytes, static_cast<int>(length), &text[0], &textLength);
    text.resize(textLength);
    return text;
}

}  // namespace

bool CSignPlugin::X_CompareCertDN(const std::string& dn, const char* cn, const char* o, const char* ou) {
    return CGMUsbKeyCommonEx::MatchDN(dn, cn, o, ou);
}

// The order here is cn, ou, o, while X_CompareCertDN and X_P7_FindCert_DN take cn, o, ou. All are
// character pointers, so the compiler does not notice a swap.
void CSignPlugin::X_ParseQELBDN(const char* text, char* cn, char* ou, char* o) {
    CGMUsbKeyCommonEx::X_ParseQELBDN(text, cn, ou, o);
}

long CSignPlugin::X_P7_FindCert_DN(uint32_t slot, _S_DEV_CONFIG config, const char* mediaId, const char* cn,
                                   const char* o, const char* ou, CertFound& found) {
    if (!m_core) m_core = std::make_unique<CGMUsbKeyCommonEx>();
    // Whatever the core's failure code is, the caller sees SP_E_NOCERT.
    return m_core->X_P7_FindCert_DN(slot, config, mediaId, cn, o, ou, found) ? long(SP_E_NOCERT) : 0L;
}

void CSignPlugin::X_PackageListData(const std::string& mediaId, uint8_t keyIndex, uint8_t alg, uint8_t keySpec,
                                    uint8_t pairType, const unsigned char* pubKey, uint32_t pubKeyLen,
                                    const unsigned char* cert, uint32_t certLen, CertDataList& list) {
    CGMUsbKeyCommonEx::X_PackageListData(mediaId, keyIndex, alg, keySpec, pairType, pubKey, pubKeyLen, cert, certLen,
                                         list);
}

uint32_t CSignPlugin::Ossl_ParseCertDN(const unsigned char* cert, int certLen, char* dn, int* dnLen) {
    // The leading :: selects the global function; without it the name would find this member and
    // call itself without end.
    return ::Ossl_ParseCertDN(cert, certLen, dn, dnLen);
}

bool CSignPlugin::EncodeTrsmit(const std::string& text, std::string& converted) const {
    // Empty text is answered here because a NULL result from the conversion below means failure.
    // Other text is converted by m_encoding, which BankSign sets from the key.
    if (text.empty()) {
        converted.clear();
        return true;
    }
    unsigned char* bytes = nullptr;
    size_t length = 0;
    ::EncodeTrsmit(m_encoding, text.data(), text.size(), &bytes, &length);
    // Takes over the array at once, so it is released on both ways out.
    std::unique_ptr<unsigned char[]> owned(bytes);
    if (!bytes) return false;
    converted.assign(reinterpret_cast<char*>(bytes), length);
    return true;
}

bool CSignPlugin::ReadFileData(const char* path, std::string& data) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // An empty file is a success with empty data; only a stream gone bad during the read is a
    // failure.
    return !in.bad();
}

uint32_t CSignPlugin::X_GetHashType(const char* name) {
    static const struct {
        const char* name;
        uint32_t flag;
    } kNames[] = {{"SM3", SIGN_HASH_SM3}, {"SHA1", SIGN_HASH_SHA1}, {"SHA256", SIGN_HASH_SHA256},
                  {"SHA384", SIGN_HASH_SHA384}, {"SHA512", SIGN_HASH_SHA512}};
    for (const auto& row : kNames)
        if (name && strcasecmp(name, row.name) == 0) return row.flag;
    // No match, or a NULL name, gives 0, which BankSign refuses as a parameter error.
    return 0;
}

int CSignPlugin::X_GetOssl_HashType(uint32_t hashFlag) {
    for (const SignHashRow& row : kSignHashes)
        if (row.hashFlag == hashFlag) return row.digestType;
    return 0;
}

long CSignPlugin::X_P7_TransData(uint32_t slot, long flag, const char* plain, const char* display,
                                 const char* filePath, std::string& out) {
    // The token library has no device parameter 100303: a failed read means the text encoding.
    uint32_t binary = 0;
    if (P11_TOKEN_ManTokenParam(slot, kTransDataParam, &binary) != 0) binary = 0;
    std::string plainText, displayText, fileBlock;
    // A NULL text counts as an empty one, so only a failed conversion is refused here.
    if (!EncodeTrsmit(plain ? plain : "", plainText) || !EncodeTrsmit(display ? display : "", displayText))
        return SP_E_PARAM;
    std::string data;
    if (filePath && *filePath && ReadFileData(filePath, data)) {
        std::string base64(2 * data.size() + 4, '\0');
        unsigned length = 0;
        Ossl_Base64_P7_FileData(reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()),
                                &base64[0], &length);
        base64.resize(length);
        if (!BuildFileBlock(filePath, base64, fileBlock)) return SP_E_PARAM;
    }
    // The binary form needs both flag 1 and a non-zero device parameter. BankSign passes flag 1,
    // so there the device parameter decides.
    return BuildTransData(flag == 1 && binary != 0, plainText, displayText, fileBlock, out) ? 0L : long(SP_E_PARAM);
}

long CSignPlugin::BankSign(const char* certDN, const char* hashName, const char* plain, const char* display,
                           const char* filePath, std::string& result) {
    // The file path may be NULL. The hash name is judged later, once the certificate's algorithm
    // is known.
    if (!certDN || !plain || !display) return SP_E_PARAM;
    if (!m_core) m_core = std::make_unique<CGMUsbKeyCommonEx>();
    uint32_t slot = 0;
    _S_DEV_CONFIG config{};
    switch (m_core->GM_CheckDevice(slot, config)) {
        case 0: break;
        case GM_E_NOKEY: return SP_E_NOKEY;
        case GM_E_MANYKEYS: return SP_E_MANYKEYS;
        default: return SP_E_TOKEN;
    }
    uint32_t encoding = 0;
    if (m_p11.Inter().Init(ModulePath().c_str()) != CKR_OK || m_p11.Inter().GetEncodeType(slot, &encoding) != CKR_OK)
        return SP_E_TOKEN;
    // Must be set before X_P7_TransData, whose texts are converted with this encoding.
    m_encoding = encoding;
    auto found = std::make_unique<CertFound>();
    auto cn = std::make_unique<char[]>(1024), ou = std::make_unique<char[]>(256), o = std::make_unique<char[]>(256);
    X_ParseQELBDN(certDN, cn.get(), ou.get(), o.get());
    const std::string mediaId = CGMUsbKeyCommonEx::MediaIdOf(config);
    if (long r = X_P7_FindCert_DN(slot, config, mediaId.c_str(), cn.get(), o.get(), ou.get(), *found)) return r;

    std::string trans;
    if (long r = X_P7_TransData(slot, 1, plain, display, filePath, trans)) return r;
    const uint32_t hashFlag = X_GetHashType(hashName);
    // SM2 goes with SM3 and nothing else does. An SM2 key with SHA256 compares true with false and
    // is refused, as is an RSA key with SM3; RSA with SHA256 compares false with false and passes.
    if (hashFlag == 0 || (found->alg == SIGN_ALG_SM2) != (hashFlag == SIGN_HASH_SM3)) return SP_E_PARAM;
    if (found->pairType == 2) return SP_E_PARAM;
    // Asked only after the arguments, certificate and hash have been accepted, so a call refused
    // for those never opens the dialog.
    if (long r = X_verifyPin(slot)) return r;

    unsigned char signature[kSignatureRoom] = {};
    // The request refers to the signature array, which the key's answer fills, so the array must
    // outlive the signing call below.
    _S_DEV_SIGN_PARAM request = MakeSignRequest(*found, hashFlag, reinterpret_cast<const unsigned char*>(trans.data()),
                                                static_cast<uint32_t>(trans.size()), signature, kSignatureRoom);
    if (uint32_t status = P11_TOKEN_Sign_QELB(slot, &request)) {
        if (status == PAD_E_CANCEL) return SP_E_CANCELED;
        if (status == 0xE011000F) return SP_E_TIMEOUT;
        return SP_E_TOKEN;
    }
    // The reported length is checked before it is used to read from the array.
    if (request.ulSignLen > kSignatureRoom) return SP_E_TOKEN;
    unsigned char* p7 = nullptr;
    int p7Length = 0;
    // The key has already signed, so this only wraps the signature and certificate; the NULL
    // content with length 0 makes the result detached.
    if (Ossl_PKCS7_Sign(X_GetOssl_HashType(hashFlag), nullptr, 0, signature, static_cast<int>(request.ulSignLen),
                        found->cert, static_cast<int>(found->certLen), &p7, &p7Length) != 1)
        return SP_E_PKCS7;
    std::unique_ptr<unsigned char, FreePkcs7> der(p7);
    result = Base64(p7, static_cast<size_t>(p7Length));
    // At most 4095 characters pass, which leaves room for the NUL in a buffer of 4096. A longer
    // result is refused and DetachedSign does not keep it.
    return result.size() < kBufferSize ? 0L : long(SP_E_BUFFER);
}

long CSignPlugin::DetachedSign(const char* certDN, const char* hashName, const char* plain, const char* display,
                               const char* filePath, char* out, uint64_t* outLength) {
    if (!outLength) return Result(SP_E_PARAM);
    // A size query keeps its result, so that the call with the buffer that follows signs once.
    std::string key;
    // The zero byte after each part keeps the borders apart: "ab", "c" and "a", "bc" give
    // different keys. NULL and an empty string give the same one.
    for (const char* part : {certDN, hashName, plain, display, filePath}) {
        key += part ? part : "";
        key += '\0';
    }
    if (m_bankResult.empty() || key != m_bankKey) {
        std::string result;
        // On failure the held key and result are left as they were, since both are replaced only
        // after success.
        if (long r = BankSign(certDN, hashName, plain, display, filePath, result)) return Result(r);
        m_bankKey = key;
        m_bankResult = std::move(result);
    }
    const long r = CopyText(m_bankResult, out, outLength);
    // After the copy this also drops the text and signature held for RawSign and AttachedSign,
    // because clean() clears them together.
    if (r == 0 && out) clean();
    return r;
}
