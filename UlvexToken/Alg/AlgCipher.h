// Ulvex::CAlgCipher: the cipher engine behind the token library's encrypt and decrypt entries,
// software ciphers over OpenSSL, RSA in software or on the key, the key's block ciphers in pieces.
#pragma once
#include <cstdint>

#include "token/DevAlgData.h"

namespace Ulvex {

class CP11ObjectList;

// Mechanisms of the engine.
enum : unsigned long {
    CKM_RSA_PKCS = 0x1,
    CKM_MD5_RSA_PKCS = 0x5,
    CKM_SHA256_RSA_PKCS = 0x40,
    CKM_SHA384_RSA_PKCS = 0x41,
    CKM_SHA512_RSA_PKCS = 0x42,
    CKM_RC2_ECB = 0x101,
    CKM_RC2_CBC = 0x102,
    CKM_RC2_CBC_PAD = 0x105,
    CKM_RC4 = 0x111,
    CKM_DES_ECB = 0x121,
    CKM_DES_CBC = 0x122,
    CKM_DES_CBC_PAD = 0x125,
    CKM_DES3_ECB = 0x132,
    CKM_DES3_CBC = 0x133,
    CKM_DES3_CBC_PAD = 0x136,
    CKM_SM2_ON_KEY = 0x1041,
};

// Size of one SM2 ciphertext of a 16-byte piece: 04 || X || Y || C3 || C2.
constexpr unsigned long kSm2PieceOutput = 113;
// Largest piece sent to the key's block cipher in one command.
constexpr unsigned long kKeyCipherPiece = 400;

// Every failure throws CHVRException (source "UlvexToken/Alg/AlgCipher"). Every entry takes
// P11Lock(); one record serves one operation.
class CAlgCipher {
public:
    explicit CAlgCipher(CP11ObjectList* list) : m_list(list) {}

    uint32_t ALG_EncryptInit(CK_DEVALG_DATA* data, CK_MECHANISM* mechanism, unsigned long keyHandle);
    uint32_t ALG_DecryptInit(CK_DEVALG_DATA* data, CK_MECHANISM* mechanism, unsigned long keyHandle);
    // out null: *outLength receives the size needed; nothing changes.
    uint32_t ALG_EncryptUpdate(CK_DEVALG_DATA* data, unsigned char* in, unsigned long length, unsigned char* out,
                               unsigned long* outLength);
    uint32_t ALG_EncrypFinal(CK_DEVALG_DATA* data, unsigned char* out, unsigned long* outLength);
    // The soft RSA key blob (1024 bytes, "ME 3", or "ME 4" with the private exponent); 0 or the
    // attribute read's status. The caller frees it with FreeSoftKey.
    uint32_t SoftKey_Init(unsigned long keyHandle, unsigned char withPrivate, unsigned char** blob);
    static void FreeSoftKey(unsigned char* blob);
    // The key's block cipher over a buffer, in pieces of at most 400 bytes; 0 or the failing
    // piece's status. *outLength holds the room in out and receives the bytes written.
    uint32_t TokenMuitBLockCipher(CK_DEVALG_DATA* data, const unsigned char* in, unsigned long length,
                                  unsigned char* out, unsigned long* outLength);
    // The digest of a signing mechanism, bare with raw, else as a DigestInfo. *outLength holds
    // the room in out and receives the length.
    uint32_t X_CalcDigest(unsigned long mechanism, const unsigned char* data, unsigned long length,
                          unsigned char* out, unsigned long* outLength, signed char raw);

    CP11ObjectList* GetList() const { return m_list; }

private:
    uint32_t Init(CK_DEVALG_DATA* data, CK_MECHANISM* mechanism, unsigned long keyHandle, uint8_t operation);
    void Clear(CK_DEVALG_DATA* data, bool finished);

    CP11ObjectList* m_list;
};

extern CAlgCipher g_AlgCipher;

uint32_t TokenMuitBLockCipher(CK_DEVALG_DATA* data, unsigned char* in, unsigned long length, unsigned char* out,
                              unsigned long* outLength);

}  // namespace Ulvex
