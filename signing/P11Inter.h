// CP11Inter: one session on the system's PKCS#11 module with the finders, readers, writers and
// deleters of the signing interface. Every operation returns the PKCS#11 value of the first call
// that failed, 0 on success, and 5 (CKR_GENERAL_ERROR) at once while the module is not loaded.
#pragma once
#include <cstdint>

#include "HData.h"
#include "p11/Cryptoki.h"
#include "token/DevConfig.h"

// Serial | read-write | the module's session reuse | 0x80000000.
constexpr CK_FLAGS P11_CLIENT_SESSION_FLAGS = 0x80010006;

// Key usages inside a container (CKA_VENDOR_KEY_USAGE).
enum : uint8_t { P11_SPEC_EXCHANGE = 1, P11_SPEC_SIGN = 2 };

class CP11Inter {
public:
    // Slot 0: no module, no session. Any other slot: the process's module (never loaded here)
    // and, when it is loaded, a session opened on that slot at once.
    explicit CP11Inter(CK_SLOT_ID slot = 0);
    // Sessions are closed only by CloseSession.
    ~CP11Inter() = default;
    CP11Inter(const CP11Inter&) = delete;
    CP11Inter& operator=(const CP11Inter&) = delete;

    CK_RV Init(const char* path);
    bool Loaded() const { return m_list != nullptr; }

    // Slots with a token; count is the capacity of list on input.
    CK_RV GetSlotList(CK_SLOT_ID* list, CK_ULONG* count);
    CK_RV OpenSession(CK_SLOT_ID slot);
    CK_RV CloseSession();
    bool IsLogin();
    CK_RV Login(const tag_H_DATA& pin);
    CK_RV Logout();
    CK_RV SetPIN(const tag_H_DATA& oldPin, const tag_H_DATA& newPin);
    CK_RV GetTokenInfo(CK_SLOT_ID slot, CK_TOKEN_INFO* info);

    // Through the token library.
    CK_RV GetDeviceInfo(uint32_t slot, _S_DEV_CONFIG* config);
    CK_RV GetEncodeType(uint32_t slot, uint32_t* value);
    CK_RV HipVerifyPin(uint32_t slot);

    // Name records [2-byte length][name] of the containers, duplicates dropped. out.data null:
    // only the total length. Records that do not fit out's capacity give CKR_BUFFER_TOO_SMALL with
    // the length needed, nothing written past the capacity.
    CK_RV EnumNames(tag_H_DATA& out);
    // The private key of the container's key usage: its algorithm (1 RSA, 2 SM2), key-pair
    // type and index; the public key (RSA modulus, SM2 X || Y) and the certificate when asked for.
    CK_RV GetContainerState(const tag_H_DATA& name, uint8_t spec, uint8_t* index, uint32_t* alg, uint32_t* pairType,
                            tag_H_DATA* pubKey, tag_H_DATA* cert);
    CK_RV GetPubKeyInfo(const tag_H_DATA& name, uint8_t spec, tag_H_DATA* modulus, tag_H_DATA* exponent);
    // Which kinds of object the container holds (of any key usage).
    CK_RV ContainerObjects(const tag_H_DATA& name, bool* privateKey, bool* publicKey, bool* certificate);
    // The module's answers that say the key could not be read at all (gone, or its session with it),
    // as opposed to an object that is not there.
    static bool KeyUnreadable(CK_RV rv);
    CK_RV GetKeyPairId(const tag_H_DATA& name, uint8_t spec, uint8_t* index);
    CK_RV ExportCert(const tag_H_DATA& name, uint8_t spec, tag_H_DATA& cert, tag_H_DATA* subject);
    // Every certificate: [usage][name length][name] records in names, [2-byte length][DER] in certs,
    // in parallel. Capacities as EnumNames.
    CK_RV GetUlvexCerts(tag_H_DATA& names, tag_H_DATA& certs);
    // Data objects of a key usage: [2-byte length][subject] and [2-byte length][name] records.
    CK_RV EnumObjects(uint8_t spec, tag_H_DATA& subjects, tag_H_DATA& names);
    CK_RV ReadObject(const tag_H_DATA& name, uint8_t spec, tag_H_DATA* value, tag_H_DATA* subject);
    CK_RV CreateObject(const tag_H_DATA& name, uint8_t spec, const tag_H_DATA& value, const tag_H_DATA& subject,
                       bool isPrivate);
    CK_RV DeleteObject(const tag_H_DATA& name, uint8_t spec, bool all);
    CK_RV DeleteKeyPair(const tag_H_DATA& name, uint8_t spec, bool both);
    CK_RV DeleteCert(const tag_H_DATA& name, uint8_t spec);
    CK_RV ImportCert(const tag_H_DATA& name, uint8_t spec, const tag_H_DATA& cert, const tag_H_DATA* subject);
    CK_RV ImportPubKey(const tag_H_DATA& name, uint8_t spec, const tag_H_DATA& modulus, const tag_H_DATA& exponent);
    // blob: nine equal slots; the first holds an unread 32-bit field and the eight lengths, the
    // others the RSA parts. CKR_ARGUMENTS_BAD when a length does not fit its slot.
    CK_RV ImportPriKey(const tag_H_DATA& name, uint8_t spec, const tag_H_DATA& blob);
    CK_RV ImportP12Cert(const tag_H_DATA& name, uint8_t spec, const tag_H_DATA& cert, const tag_H_DATA* subject,
                        const tag_H_DATA& blob);
    CK_RV GenerateKeyPair(const tag_H_DATA& name, uint8_t spec, CK_ULONG bits, tag_H_DATA* modulus,
                          tag_H_DATA* exponent);

    // Session keys and the key's own symmetric cipher.
    CK_RV GenerateKey(CK_ULONG keyType, CK_OBJECT_HANDLE* handle);
    CK_RV ImportSessionKey(CK_ULONG keyType, const tag_H_DATA& value, CK_OBJECT_HANDLE* handle);
    CK_RV ExportSessionKey(CK_OBJECT_HANDLE handle, tag_H_DATA& value);
    CK_RV DevCipherEncrypt(CK_ULONG keyType, CK_OBJECT_HANDLE key, bool init, bool final, const tag_H_DATA& in,
                           tag_H_DATA& out);
    CK_RV DevCipherDecrypt(CK_ULONG keyType, CK_OBJECT_HANDLE key, bool init, bool final, const tag_H_DATA& in,
                           tag_H_DATA& out);

    // The container's keys.
    CK_RV Encrypt(const tag_H_DATA& name, uint8_t spec, const tag_H_DATA& in, tag_H_DATA& out);
    CK_RV Decrypt(const tag_H_DATA& name, uint8_t spec, const tag_H_DATA& in, tag_H_DATA& out);
    CK_RV Sign(const tag_H_DATA& name, uint8_t spec, CK_MECHANISM_TYPE mechanism, const tag_H_DATA& in,
               tag_H_DATA& out, uint8_t parameter);
    CK_RV Verify(const tag_H_DATA& name, uint8_t spec, CK_MECHANISM_TYPE mechanism, const tag_H_DATA& data,
                 const tag_H_DATA& signature);
    CK_RV Digest(CK_MECHANISM_TYPE mechanism, const tag_H_DATA& in, tag_H_DATA& out);
    CK_RV WaitforSlotEvent(CK_FLAGS flags, CK_SLOT_ID* slot, void* reserved);
    // SignedData of the module's vendor entry: DER (binary) or its Base64 text. out.data null:
    // the size needed (twice the DER size for Base64).
    CK_RV PackageP7(bool binary, const tag_H_DATA& cert, const tag_H_DATA& sig, const tag_H_DATA& content,
                    tag_H_DATA& out);

    CK_SESSION_HANDLE Session() const { return m_session; }

private:
    friend struct P11Finder;
    CK_FUNCTION_LIST_EX* m_list = nullptr;
    CK_SESSION_HANDLE m_session = 0;
};
