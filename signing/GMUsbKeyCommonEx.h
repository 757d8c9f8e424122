// CGMUsbKeyCommonEx: the signing interface behind the exported functions, the plug-in and the
// tools app's bridge: choosing the key, the PIN entry, the certificate lookup and the sign paths.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "CUlvexP11.h"
#include "P10Request.h"
#include "token/DevConfig.h"

// One candidate certificate of a lookup.
struct _ST_REG_CERTDATA {
    std::string mediaId;  // the key's 10-character serial, trailing spaces removed
    std::string subject;  // Ossl_ParseCertDN of the certificate
    uint8_t keyIndex = 0;
    uint8_t alg = 0;      // 1 RSA, 2 SM2
    uint8_t keySpec = 0;
    uint8_t pairType = 0;
    std::vector<unsigned char> cert;
    std::vector<unsigned char> pubKey;
};
using CertDataList = std::vector<_ST_REG_CERTDATA>;

// What a lookup found.
struct CertFound {
    uint8_t keyIndex = 0, alg = 0, keySpec = 0, pairType = 0;
    unsigned char cert[4096];
    uint32_t certLen = 0;
    unsigned char pubKey[300];
    uint32_t pubKeyLen = 0;
};

// Exported under its C++ names (SignExports.ver); the private helpers stay hidden.
#define GM_HIDDEN __attribute__((visibility("hidden")))

class __attribute__((visibility("default"))) CGMUsbKeyCommonEx {
public:
    // Loads the PKCS#11 module (a failure shows in the later PKCS#11 steps).
    CGMUsbKeyCommonEx();
    ~CGMUsbKeyCommonEx() = default;
    CGMUsbKeyCommonEx(const CGMUsbKeyCommonEx&) = delete;
    CGMUsbKeyCommonEx& operator=(const CGMUsbKeyCommonEx&) = delete;

    // The sign paths: Base64 of a SignedData with content (flag 1), without (2) or of the bare
    // signature (3) into out, NUL-terminated within outLen bytes. 0 or a negative code.
    long GMUsbKeySign(const char* certDN, long hashType, long flag, const char* data, char* out,
                      unsigned int outLen);
    long GMUsbKeySign_PubKey(const char* pubKeyMD5, long hashType, long flag, const char* data, char* out,
                             unsigned int outLen);

    // A new key pair on the one key and its request: Base64 of the PKCS #10 request, "|", Base64
    // of a SignedData over it by the key's device certificate, within GM_P10_OUT_SIZE bytes.
    long GMCreatePKCS10(int certType, int keyType, int hashType, char* out);
    // The steps of GMCreatePKCS10.
    long X_ParseP10Info(int certType, int keyType, int hashType, P10Request& request);
    long X_P10_CreateP10_BeforeSign(P10Request& request);
    long X_CreateP10(uint32_t slot, P10Request& request, char* out);
    long X_P10_CreateSignP10(uint32_t slot, P10Request& request);
    long X_CreateObject(uint32_t slot, uint32_t keyType, uint32_t usage, uint32_t pairType, uint32_t keyIndex,
                        const unsigned char* publicKey, uint32_t publicKeyLength);
    long X_PackP10(P10Request& request);

    // Chooses a key. mediaId null: the one key. Empty text with capacity > 0: every key's serial
    // joined by "|" written into it (whole serials only, within capacity), the first key chosen.
    // Other text: the key whose serial is that media id.
    long CheckDevice(uint32_t& slot, _S_DEV_CONFIG& config, char* mediaId, size_t capacity = 0);
    // Exactly one key (its cached objects dropped, since a slot id can be reused by a new key).
    long GM_CheckDevice(uint32_t& slot, _S_DEV_CONFIG& config);
    // The user PIN through the PIN pad's dialog; 0 or the code of the failure (also kept).
    long X_Login(uint32_t slot);
    long X_InputPasswd(void* unused, uint32_t slot, const _S_DEV_CONFIG& config);

    // Splits a requested subject into its CN, OU and O values (cn 1023, ou and o 256 bytes).
    static void X_ParseQELBDN(const char* text, char* cn, char* ou, char* o);
    long X_P7_FindCert_DN(uint32_t slot, _S_DEV_CONFIG config, const char* mediaId, const char* cn, const char* o,
                          const char* ou, CertFound& found);
    long X_P7_FindCert_PubKey(uint32_t slot, _S_DEV_CONFIG config, const char* mediaId, const char* md5Hex,
                              CertFound& found);
    static bool CompareCertPubKeyMD5(const unsigned char* cert, uint32_t certLen, const char* md5Hex);
    static void X_PackageListData(const std::string& mediaId, uint8_t keyIndex, uint8_t alg, uint8_t keySpec,
                                  uint8_t pairType, const unsigned char* pubKey, uint32_t pubKeyLen,
                                  const unsigned char* cert, uint32_t certLen, CertDataList& list);
    static void FreeListData(CertDataList& list) { list.clear(); }
    // The key's media id: its 10 serial characters up to a NUL, trailing spaces removed.
    static std::string MediaIdOf(const _S_DEV_CONFIG& config);
    // Does a candidate's subject DN match the requested parts?
    static bool MatchDN(const std::string& dn, const char* cn, const char* o, const char* ou);

    // Versions, the key's text encoding and language, the warning text and the last error.
    // GetVersion and GetDriverVersion write "1.0.0.1" and "2.0.0.1128" (nothing when out is NULL).
    long GetVersion(char* out);
    long GetDriverVersion(char* out);
    // "GBK" or "UTF-8" (any case) as the one key's text encoding; -106 for any other name.
    long SetCharset(char* name);
    // The one key's languages ("zh_CN", "en_US", "zh_TW" in that order) joined by "||"; out is
    // left alone when the key lists none.
    long GetLanguageList(char* out);
    // The one key's language by its exact name; the user's "UlangId" becomes "0" so that the PIN
    // pad follows the key.
    long SetLanguage(char* name);
    // The LCID as decimal text under the user's "UlangId".
    long SetUILanguage(unsigned int lcid);
    // The signature dialog's warning text: at most its first 1024 bytes, cut between characters.
    long SetWarningMsg(char* text);
    long get_LastError();
    // Writes the message of the last error into out and returns that error.
    long GetLastErrDesc(char* out);
    // A PKCS#11 client value to an interface code (0x20 -106, 0x32 -102, 0x50 -100, 0xA4 -221,
    // 0xC0 17, else -300).
    static long X_ErrorConvert(uint32_t value);

private:
    GM_HIDDEN long Sign(bool byPubKey, const char* selector, long hashType, long flag, const char* data, char* out,
              unsigned int outLen);
    GM_HIDDEN long Fail(long code);
    GM_HIDDEN long CollectCandidates(uint32_t slot, CertDataList& list);
    GM_HIDDEN long Take(const _ST_REG_CERTDATA& entry, CertFound& found);
    GM_HIDDEN long PinEntry(uint32_t slot, const _S_DEV_CONFIG& config);
    GM_HIDDEN long ReadSelected(uint32_t slot, _S_DEV_CONFIG& config);

    Ulvex::CUlvexP11 m_p11;
    std::vector<unsigned char> m_work;  // 16 KB: certificates read from the key
    std::vector<unsigned char> m_names;  // name records, sized by asking first
    unsigned char m_pubKeys[1024];
    long m_ulLastError = 0;
    uint32_t m_encoding = 0;
    uint32_t m_language = 0;
    _S_DEV_CONFIG m_config{};
    uint8_t m_keyIndex = 0;
};
