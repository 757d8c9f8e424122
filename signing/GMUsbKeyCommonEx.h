// CGMUsbKeyCommonEx: the signing interface behind the exported functions, the plug-in and the
// tools app's bridge: choosing the key, the PIN entry, the certificate lookup and the sign paths.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "CTokenStruct.h"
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

// A certificate of a container that the write found beside the new one: removed with its key pair
// when it has the new certificate's subject and issuer.
struct _st_delcerts {
    unsigned char cert[4096];
    uint32_t certLen = 0;
    char containerName[257] = {};  // at most 256 bytes and a NUL
    uint8_t keySpec = 0;
    bool deleted = false;
};
using DelCertList = std::vector<_st_delcerts>;

// The containers chosen for deletion: [2-byte big-endian name length][name][key usage]
// [key-pair index] records back to back, and the key-pair indexes (at most 20) for the key.
struct _CSP_MULTI_CERTS_KEYID {
    static constexpr size_t kMaxKeys = 20;
    std::vector<unsigned char> records;
    uint8_t keyIndexes[kMaxKeys] = {};
    uint32_t count = 0;
};

// Every host gives GetCertInfo 500 bytes of output and GetMediaID a 60-byte buffer.
constexpr size_t GM_CERTINFO_OUT_SIZE = 500;
constexpr size_t GM_MEDIAID_BUFFER_SIZE = 60;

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
    ~CGMUsbKeyCommonEx();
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

    // Certificate writing, certificate information, key initialisation and media id.
    // One certificate (Base64 DER or PKCS #7, optionally PEM-armoured) or two joined by "||".
    long GMWritePKCS7(const char* text);
    // MD5 of the signing certificate's public key in hex, "|", its subject, "|5" into out (500 bytes):
    // certType 0 SM2, 1 RSA. 0 with out untouched when the key has none.
    long GetCertInfo(int certType, char* out);
    // Initialises the key with that media id (empty: the first key) through the PIN pad's dialog.
    long CustInitCard(char* mediaId);
    // The chosen key's 10-character serial and a NUL into buffer (60 bytes; empty: the first key).
    long GetMediaID(char* buffer);
    // Item index (1 or 2) of count; text is not modified.
    long X_WriteP7(int count, int index, uint32_t slot, const _S_DEV_CONFIG& config, const char* text, size_t length);
    long X_WriteP7_CheckCN(uint32_t slot, const unsigned char* item, int itemLength, Ulvex::KeyPairRecordInfo& match,
                           unsigned char* cert, uint32_t* certLen);
    long X_DelCerts(uint32_t slot, DelCertList& candidates, const unsigned char* first, uint32_t firstLen,
                    const unsigned char* second, uint32_t secondLen);
    long X_DelKey_NoCert(uint32_t slot, const char* containerName, size_t nameLength, uint8_t keySpec);
    // "MD5|subject|5"; -407 when the DN or the public key cannot be taken from the certificate.
    static long X_PackCertInfo(const unsigned char* cert, uint32_t certLen, char* out);
    // The containers whose certificate has one of the subjects (", " read as ","), with their key
    // pairs' indexes, into list.
    long X_FindDelCerts(uint32_t slot, const std::vector<std::string>& subjects, _CSP_MULTI_CERTS_KEYID& list);
    long X_FindSingleCert(uint32_t slot, const std::string& subject, _CSP_MULTI_CERTS_KEYID& list);
    // false when the list holds 20 key pairs already.
    static bool X_AddDelKeyInfo(_CSP_MULTI_CERTS_KEYID& list, const std::string& containerName, uint8_t keySpec,
                                uint8_t keyIndex);
    // PIN, the listed key pairs deleted on the key, then the listed containers' objects.
    long X_DelAllKey_NoCert(uint32_t slot, const _S_DEV_CONFIG& config, const _CSP_MULTI_CERTS_KEYID& list);
    // PKCS#11 value to interface code: 0x20 -106, 0x32 -102, 0x50 -100, 0xA4 -221, 0xC0 17, else -300.
    static long X_ErrorConvert(uint32_t value);
    // The key pair's public key (the token library's export block) into out; *length the room
    // (at least 768) in, the bytes written out. -351 on failure.
    long X_ExportPubKey(uint32_t slot, uint32_t keyIndex, unsigned char* out, uint32_t* length);
    // The text before and after its first "||": 2, or 1 with the whole text in first.
    static int X_P10_ParseCount(const std::string& text, std::string& first, std::string& second);
    // The key-generation block for a request: size, type, bits, hash flag and the request's buffers.
    static void X_P10_InitKeyPairStruct(int certType, int keyType, int hashType, P10Request& request);
    // Subject and issuer as Ossl_ParseCertDN writes them (each within its capacity); false when either fails.
    static bool X_GetCertSubjectAndIssuer(const unsigned char* cert, uint32_t certLen, char* subject,
                                          int subjectCapacity, char* issuer, int issuerCapacity);

private:
    // What one state read of a container's key usage gave (pubKey and cert in the object's areas).
    struct ContainerState {
        const std::string* name = nullptr;
        uint8_t spec = 0, keyIndex = 0;
        uint32_t alg = 0, pairType = 0, pubKeyLen = 0, certLen = 0;
        const unsigned char* pubKey = nullptr;
        const unsigned char* cert = nullptr;
    };
    using ContainerVisitor = std::function<bool(const ContainerState&)>;  // false ends the walk
    // Opens a session on the slot and reads every container name record (-102 on failure).
    GM_HIDDEN long ListContainerNames(uint32_t slot, uint64_t* length);
    // For each listed container, key usage 1 then 2, each state read that succeeds. 0, or -102 when
    // a read found the key gone (the walk then ends).
    GM_HIDDEN long ForEachContainerState(uint64_t length, const ContainerVisitor& visit);
    // Each name of a name-record list (false from visit ends the walk).
    GM_HIDDEN static void ForEachContainerName(const std::vector<unsigned char>& names, uint64_t length,
                                               const std::function<bool(const std::string&)>& visit);
    // Removes the records of incomplete containers, what an enrolment or a certificate removal cut
    // between its records leaves: those without a private key, and (withPrivateKeys) those with a
    // private key but neither a public key nor a certificate; such a key pair goes with its record,
    // which needs the user PIN entered before. Best effort: what it cannot read stays as it is.
    GM_HIDDEN void RemoveIncompleteContainers(uint32_t slot, bool withPrivateKeys);
    // Drops the slot's cached objects and appends DATA_ADDCERT for it, so that every process reloads.
    GM_HIDDEN static void AnnounceAddedObjects(uint32_t slot);
    GM_HIDDEN static bool CertPubKeyMD5(const unsigned char* cert, uint32_t certLen, unsigned char digest[16]);
    DelCertList m_delCerts;                 // candidates of the current write
    bool m_certInPlace = false;             // the write's certificate was found already in its container
    unsigned char m_written[2][4096];       // certificates written by the current write: first, second
    uint32_t m_writtenLen[2] = {};

public:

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
