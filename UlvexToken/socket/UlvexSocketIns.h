// One connection to the monitor (control socket or a key's socket) and the key command set on it.
#pragma once
#include <cstdint>

#include "DevConfig.h"
#include "KeyIdentity.h"
#include "QbxBuffer.h"
#include "QbxSync.h"
#include "UlvexEventInfo.h"
#include "monitor/ClientSocket.h"
#include "monitor/ControlProtocol.h"

struct _S_DEV_SIGN_HASH;

enum : unsigned { ULVEX_REPLY_CAPACITY = 0x4000, ULVEX_READ_PIECE = 2046, ULVEX_WRITE_PIECE = 2041 };

// Card files.
enum : unsigned {
    ULVEX_INSIDE_FILE_FORMATINFO = 0xA310,
    ULVEX_INSIDE_FILE_CONFIG = 0xA311,
    ULVEX_INSIDE_FILE_OBJHEADER = 0xA312,
    ULVEX_INSIDE_FILE_DF = 0xDF20,
};

// Login flags that the monitor keeps per slot.
enum : uint32_t { ULVEX_LOGIN_USER = 0x00020000 };

// What the monitor's login-state reply (11 11 00) tells of a slot: [login flags][plug count]
// [serial 16][change count], each number a big-endian u32.
struct ULVEX_SLOT_STATE {
    uint32_t loginFlags = 0;
    P11_KEY_IDENTITY key{};  // zeros from a monitor that sends only the flags
    uint32_t changes = 0;    // moves on with every command that may have changed the key
    bool counted = false;    // the reply carried the change count
};

// Belongs to one call on one thread. The destructor never closes the descriptor: a connection
// built around an adopted descriptor leaves it to its owner.
class CUlvexSocketIns : public ClientSocket {
public:
    CUlvexSocketIns();
    explicit CUlvexSocketIns(unsigned int fd);
    ~CUlvexSocketIns();
    CUlvexSocketIns(const CUlvexSocketIns&) = delete;
    CUlvexSocketIns& operator=(const CUlvexSocketIns&) = delete;

    // --- connection
    int Init(unsigned int slot);
    int ConnectSocket();   // throws QBX::CQbxException 0x8010002E when the monitor is not there
    int CloseSocket();     // zeroes the reply buffer, closes
    // One exchange: the status word, or -1 for the monitor's error reply. Sets the last status.
    // *replyLength: in the capacity of reply, out the data bytes (status word removed).
    long Execute(unsigned char* command, unsigned int length, unsigned char* reply, unsigned int* replyLength);
    // Execute with the connection's own buffer; data in Reply(), length in ReplyLength().
    long Exec(const unsigned char* command, unsigned int length, bool secret = false);
    int GetSocketID() const { return m_fd; }
    unsigned int GetSlotID() const { return m_slotId; }
    uint32_t GetLastStatus() const { return m_lastStatus; }
    const char* GetSocketPath() const { return m_path; }
    unsigned char* Reply() { return m_reply; }
    unsigned int ReplyLength() const { return m_replyLength; }

    // --- control messages (slot 0)
    int Ulvex_ContextInit(unsigned int* offset);
    int Ulvex_ContextFinal() { return 0; }
    // count: in the capacity of ids (when ids is given), out the number of slots.
    int Ulvex_GetReaderList(unsigned int* ids, unsigned int* count);
    int Ulvex_AppendEventInfo(unsigned int slot, _ULVEX_EVENT_INFO* record);
    int Ulvex_WaitForEvent(unsigned int mode, unsigned int filter, _ULVEX_EVENT_INFO* record, unsigned int* offset);

    // --- monitor-local commands
    int SetPinFlags(unsigned int flags);
    int CleanCacheInServer();
    int GetLoginState();  // 3 logged in, 2 not
    // The serial and the monitor's plug count of the slot's key, from the login-state reply
    // (zeros from a monitor that sends only the flags).
    int GetKeyIdentity(unsigned char serial[16], uint32_t* plugCount);
    // The whole login-state reply.
    int GetSlotState(ULVEX_SLOT_STATE* state);
    // Exchanges made on this connection so far.
    unsigned int ExchangeCount() const { return m_exchanges; }

    // --- files
    long SelectICFile(unsigned char p2, unsigned int fid);
    int Ulvex_SelectPath(unsigned int fid);
    int Ulvex_ReadBin(unsigned int fid, unsigned int offset, unsigned int length, unsigned char* out);
    int Ulvex_UpdateBin(unsigned int fid, unsigned int offset, unsigned int length, unsigned char* data);

    // --- configuration, parameters, random bytes
    int Ulvex_LoadConfig(_S_DEV_CONFIG* config, unsigned int slot);
    // What PIN entries change in the configuration, read afresh: the user and security-officer PIN
    // information and the PIN flag word (file 0xA311 offset 100). Throws the last status on failure.
    int Ulvex_ReadPinState(_S_DEV_CONFIG* config);
    // bufferLength: the caller's buffer capacity, which the variable-length gets (13, 14, 15, 17,
    // 19, 203) need (0 refuses them with 0xE0110001); 121 and 122 check their length word against it
    // when it is given.
    int Ulvex_DeviceParam(_S_DEV_CONFIG* config, unsigned int id, void* buffer, unsigned int bufferLength = 0);
    int Ulvex_GetRandBytes(unsigned char* out, unsigned int length);
    int Ulvex_SetSignWay();

    // --- PINs
    int Ulvex_VerifyPin(_S_DEV_CONFIG* config, unsigned int userType, unsigned char* pin, unsigned int length);
    int Ulvex_ChangePin(_S_DEV_CONFIG* config, unsigned int userType, unsigned char* oldPin, unsigned int oldLength,
                        unsigned char* newPin, unsigned int newLength);
    int Ulvex_SetPin(_S_DEV_CONFIG* config, unsigned int userType, unsigned char* oldPin, unsigned int oldLength,
                     unsigned char* newPin, unsigned int newLength);
    int Ulvex_ReloadPin(unsigned int slot, unsigned char* soPin, unsigned int soLength, unsigned char* newPin,
                        unsigned int newLength);
    int Ulvex_InitDevice(_S_DEV_CONFIG* config, _S_DEV_INITINFO* info);

    long VerifyKey(unsigned char keyNumber, const unsigned char* key, unsigned int length);
    long VerifyUserPin_Key(_S_DEV_CONFIG* config, const unsigned char* pin, unsigned int length);
    long VerifyUserPin_3DesEnc(_S_DEV_CONFIG* config, const unsigned char* pin, unsigned int length);
    long ChangeUserPin_Key(_S_DEV_CONFIG* config, const unsigned char* oldPin, unsigned int oldLength,
                           const unsigned char* newPin, unsigned int newLength);
    long ChangeUserPin_3DesEnc(_S_DEV_CONFIG* config, const unsigned char* oldPin, unsigned int oldLength,
                               const unsigned char* newPin, unsigned int newLength);
    long SetUserPinRSA(_S_DEV_CONFIG* config, const unsigned char* oldPin, unsigned int oldLength,
                       const unsigned char* newPin, unsigned int newLength);
    long ChangeSoPin(const unsigned char* oldKey, unsigned int oldLength, const unsigned char* newKey,
                     unsigned int newLength);
    long ReloadUserPin(const unsigned char* soPin, unsigned int soLength, const unsigned char* newPin,
                       unsigned int newLength);
    // RSA-encrypts block (+ 8 challenge bytes) under key keyNumber's public key into out (256).
    long RSA_PubkeyEnc(unsigned char keyNumber, const unsigned char* block, unsigned int length, unsigned char* out,
                       unsigned int* outLength);
    long ExportPubKeyInfo(unsigned char keyNumber, unsigned char* n, unsigned int* nLength, unsigned char* e,
                          unsigned int* eLength);
    long InitDevRSA(_S_DEV_CONFIG* config, const unsigned char* key8, const unsigned char* data, unsigned int length,
                    unsigned int mode);
    long DeleteCOSPriKey(_S_DEV_CONFIG* config, unsigned char keyNumber);
    long VerifyUserPin_Hip(_S_DEV_CONFIG* config);
    long ChangeUserPin_Hip(_S_DEV_CONFIG* config);
    long InitDevPin_Hip(_S_DEV_CONFIG* config);
    long WriteUnlockKey(const unsigned char* data, unsigned int length, unsigned char mode);
    long UnlockKey(const unsigned char* data, unsigned int length, unsigned char mode);
    // The 16-byte random key of a PIN change (from the operating system's generator).
    void GenLocalRandKey(unsigned char key[16]);
    // Tries left of the user (0) or security-officer (1) PIN; the status word of the command.
    long PinInfo(unsigned char who, unsigned char* info4);

    // --- key pairs
    long ExportKeyInfo(unsigned char p1, unsigned char keyNumber, unsigned char value, unsigned char* out,
                       unsigned int* outLength = nullptr, unsigned int capacity = 256);
    int Ulvex_GeneratePairKey(unsigned int keyNumber, unsigned int bits);
    int Ulvex_GeneratePairKeyEx(unsigned int count, _S_DEV_KEYPAIRINFO* info);
    int Ulvex_ImportPairKey(unsigned int keyNumber, unsigned int flags, unsigned char* blob, unsigned int blobLength);
    int Ulvex_ExportPairKey(unsigned int keyNumber, unsigned int flags, unsigned char* out, unsigned int* outLength);
    long ExportEncryptedKeyInfo(unsigned char keyNumber, unsigned char pairNumber, unsigned char* data,
                                unsigned int length, unsigned int hashFlags, unsigned char* out,
                                unsigned int* outLength);
    int Ulvex_RsaEncrypt(unsigned int keyNumber, unsigned char* data, unsigned int length, unsigned char* out,
                         unsigned int* outLength);
    int Ulvex_RsaDecrypt(unsigned int keyNumber, unsigned char* data, unsigned int length, unsigned char* out,
                         unsigned int* outLength);
    int Ulvex_RsaSign(_S_DEV_CONFIG* config, unsigned int keyNumber, unsigned int hashFlags, unsigned char* data,
                      unsigned int length, unsigned char* out, unsigned int* outLength);
    int Ulvex_RsaVerify(unsigned int keyNumber, unsigned int mode, unsigned char* signature,
                        unsigned int signatureLength, unsigned char* hash, unsigned int* hashLength);
    int Ulvex_EccVerify(unsigned int keyNumber, unsigned int mode, unsigned char* signature,
                        unsigned int signatureLength, unsigned char* hash, unsigned int* hashLength);
    int Ulvex_EccEncrypt(unsigned int keyNumber, unsigned char* data, unsigned int length, unsigned char* out,
                         unsigned int* outLength);
    int Ulvex_EccDecrypt(unsigned int keyNumber, unsigned char* data, unsigned int length, unsigned char* out,
                         unsigned int* outLength);
    int Ulvex_EccSign(unsigned int keyNumber, unsigned int hashFlags, unsigned char* data, unsigned int length,
                      unsigned char* out, unsigned int* outLength);
    // The bank signature with key display and button confirmation (BankSign.cpp). 0; failures throw.
    int Ulvex_RsaSign_varno(_S_DEV_CONFIG* config, _S_DEV_SIGN_HASH* hash);
    int Ulvex_DevAlgCalc(unsigned char operation, unsigned int algorithmFlags, unsigned char* key, unsigned char* data,
                         unsigned int length, unsigned char* out, unsigned int* outLength);

private:
    long Exec2(unsigned char* command, unsigned int length, unsigned char* reply, unsigned int* replyLength,
               bool secret);
    // READ or UPDATE BINARY of a file that may be the private-object file: its data stays out of
    // the trace, as secrets do.
    bool TouchesPrivateFile(const unsigned char* command, unsigned int length) const;
    // Follows the file that a SELECT this connection sent leaves selected.
    void NoteSelection(const unsigned char* command, unsigned int length, const unsigned char* reply,
                       unsigned int replyLength);
    // Throws the last status unless the exchange answered expected.
    void ExecExpect(const unsigned char* command, unsigned int length, long expected = 0x9000, bool secret = false);
    // Copies the reply to out, bounded by capacity (0xE0110001 beyond it).
    void CopyReply(unsigned char* out, unsigned int capacity, unsigned int* outLength);
    long GetChallenge(unsigned int length, unsigned char* out);
    // Both PINs' information into the configuration; throws the last status on failure.
    void ReadPinInfo(_S_DEV_CONFIG* config);
    long VerifyCommon(unsigned int triesBefore, long sw);
    long TriesRule(unsigned int triesBefore);
    int Verify(unsigned int keyNumber, unsigned int mode, unsigned char* signature, unsigned int signatureLength,
               unsigned char* hash, unsigned int* hashLength, bool rsa);

    unsigned char* m_reply;
    unsigned int m_replyLength;
    unsigned int m_slotId;
    uint32_t m_lastStatus;
    unsigned int m_selectedFile;  // 0 none, kSelectedUnknown after a SELECT of another form
    unsigned int m_exchanges = 0;
    char m_path[1024];
    QBX::CBufferT<unsigned char> m_buffer;
    QBX::CCriticalSection m_cs;
};

// The signature algorithm byte of a hash-flag word.
unsigned char UlvexSignAlgByte(unsigned int hashFlags);
