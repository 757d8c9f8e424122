// CSignPlugin: the object-style signing interface of libUlvexVARNOHVR for a host that keeps one
// object: the plain RSA signature of a text, PKCS #7 attached or detached, and the bank signature
// over a composed transfer text with an optional file. One object per thread.
//
// Copy-outs take the output and its length: *outLength is the capacity in and the length written
// (or needed) out. A NULL output asks for the length. Text outputs are NUL-terminated: their
// capacity must hold the text and its NUL; the length reported is that of the text.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "CUlvexP11.h"
#include "GMUsbKeyCommonEx.h"

class __attribute__((visibility("default"))) CSignPlugin {
public:
    // Result codes; the helper codes of Ulvex::CUlvexP11::X_ErrorConvert pass through.
    enum : long {
        SP_OK = 0,
        SP_E_BUFFER = 2,
        SP_E_PARAM = 4,
        SP_E_NOCERT = 14,
        SP_E_NOKEY = 15,
        SP_E_TIMEOUT = 16,
        SP_E_MANYKEYS = 19,
        SP_E_CANCELED = 20,
        SP_E_PKCS7 = 21,
        SP_E_PIN_CANCELED = 22,
        SP_E_TOKEN = 0x10000,
    };
    static constexpr size_t kBufferSize = 4096;

    CSignPlugin();
    ~CSignPlugin();
    CSignPlugin(const CSignPlugin&) = delete;
    CSignPlugin& operator=(const CSignPlugin&) = delete;

    long Init();
    long GetSlotList(CK_SLOT_ID* list, CK_ULONG* count);
    long OpenSession(CK_SLOT_ID slot);
    long CloseSession();
    long GetPVJVersion(char* out, size_t capacity);
    long GetHVRVersion(char* out, size_t capacity);

    // The text to be signed, at most 4096 bytes; a longer one is refused (4) and the held text kept.
    long SetPlainText(const char* text);
    long SetPlainText(const unsigned char* bytes, size_t length);

    // The first certificate of the key as lower-case hex.
    long GetSignCert(char* out, uint64_t* outLength);
    long X_GetSignCert();

    // text NULL: the held plain text. The signature is made once for a text and held until it has
    // been copied out, so that a size query and the call after it sign once.
    long RawSign(const char* text, size_t textLength, char* out, uint64_t* outLength);
    long AttachedSign(const char* text, size_t textLength, char* out, uint64_t* outLength);
    long DetachedSign(const char* text, size_t textLength, char* out, uint64_t* outLength);
    long X_RawSign(const char* text, size_t textLength);

    // The bank signature: Base64 of a detached SignedData over the transfer text of plain, display
    // and the file at filePath (NULL or empty: no file), signed by the key after its button.
    long DetachedSign(const char* certDN, const char* hashName, const char* plain, const char* display,
                      const char* filePath, char* out, uint64_t* outLength);

    void clean();
    long X_verifyPin(uint32_t slot);

    // The core's steps under the class's names.
    static bool X_CompareCertDN(const std::string& dn, const char* cn, const char* o, const char* ou);
    static void X_ParseQELBDN(const char* text, char* cn, char* ou, char* o);
    long X_P7_FindCert_DN(uint32_t slot, _S_DEV_CONFIG config, const char* mediaId, const char* cn,
                          const char* o, const char* ou, CertFound& found);
    static void X_PackageListData(const std::string& mediaId, uint8_t keyIndex, uint8_t alg, uint8_t keySpec,
                                  uint8_t pairType, const unsigned char* pubKey, uint32_t pubKeyLen,
                                  const unsigned char* cert, uint32_t certLen, CertDataList& list);
    static uint32_t Ossl_ParseCertDN(const unsigned char* cert, int certLen, char* dn, int* dnLen);
    // The caller's UTF-8 in the key's encoding; false for text that cannot be converted.
    bool EncodeTrsmit(const std::string& text, std::string& converted) const;
    // The whole file; false when it cannot be read.
    static bool ReadFileData(const char* path, std::string& data);
    // "SM3", "SHA1", "SHA256", "SHA384", "SHA512" (any case) to the key's hash flag; else 0.
    static uint32_t X_GetHashType(const char* name);
    // A key hash flag to the PKCS #7 digest type; 0 for an unknown flag.
    static int X_GetOssl_HashType(uint32_t hashFlag);
    // Lower-case hex ("%02x" per byte).
    static std::string HexToStr(const unsigned char* bytes, size_t length);

    // The transfer text of the bank signature (device parameter 100303 and flag choose the encoding).
    long X_P7_TransData(uint32_t slot, long flag, const char* plain, const char* display, const char* filePath,
                        std::string& out);

    long get_LastError() const { return m_lastError; }

private:
    static std::string ModulePath();
    long Result(long code) { return m_lastError = code; }
    long Package(bool attached, const char* text, size_t textLength, char* out, uint64_t* outLength);
    long CopyText(const std::string& text, char* out, uint64_t* outLength);
    long SetFirstPin(uint32_t slot);
    long ChooseCertificate(CK_SLOT_ID* slot);
    // The key's first certificate into the members: 0, 15 when the list failed, 14 when there is
    // none (or, named, its container has no name).
    long ReadFirstCert(bool named);
    long BankSign(const char* certDN, const char* hashName, const char* plain, const char* display,
                  const char* filePath, std::string& result);

    Ulvex::CUlvexP11 m_p11;
    char m_container[512] = {};
    uint8_t m_usage = 0;
    std::vector<unsigned char> m_cert;
    long m_lastError = 0;
    uint32_t m_encoding = 0;
    unsigned char m_signature[kBufferSize] = {};
    size_t m_signatureLength = 0;
    unsigned char m_plain[kBufferSize] = {};
    size_t m_plainLength = 0;
    // The last bank signature's Base64 and the arguments it was made for.
    std::string m_bankKey, m_bankResult;
    std::unique_ptr<CGMUsbKeyCommonEx> m_core;  // made on first use
};
