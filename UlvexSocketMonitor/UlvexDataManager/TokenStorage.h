// One opened key as its per-key socket serves it: the monitor-local commands, the selected file,
// the login flags, the file cache in front of the key's READ BINARY and UPDATE BINARY, and the
// login gate.
//
// The key stays PIN-verified until it loses power, whatever a client says, so the monitor (the only
// way to the key) keeps the slot's login state itself: logged in only after it carried a user PIN
// verification that the key accepted (directly or on the button poll). A client's 11 11 01 can
// clear it, never set it. While it is clear the monitor answers 6982 itself to the private object
// file's reads and writes and to the private-key and bank-signature commands.
#pragma once
#include <cstdint>

#include "FileData.h"
#include "QbxMap.h"
#include "QbxString.h"
#include "UlvexDeviceComm.h"

// Touched only by the slot's thread: no lock.
class CTokenStorage {
public:
    enum : uint32_t {
        kReplyBufferSize = 2048,
        kErrShort = 0xE0110001,       // a command shorter than its fields
        kErrNoFile = 0xE0110002,      // READ/UPDATE BINARY with no file selected
        kErrCache = 0xE011FFFF,       // the cache cannot serve the read
        kPrivateObjects = 0xA313,     // dropped from the cache whenever the login flags become 0
    };

    CTokenStorage();
    ~CTokenStorage();
    CTokenStorage(const CTokenStorage&) = delete;
    CTokenStorage& operator=(const CTokenStorage&) = delete;

    // Opens the key, starts its session (a refused handshake leaves it plain) and reads its
    // serial number and first-PIN flag: 0, or the failing status (the key is closed then).
    uint32_t PrepareDevice(const QBX::CStringT& name, char* serial16, unsigned char* flag);

    // One client command; reply has room for kReplyBufferSize bytes, *replyLength is set.
    void Transmit(const unsigned char* command, unsigned int length, unsigned char* reply, unsigned int* replyLength);

    // The cache entry of the file, created empty when missing.
    CFileData* GetExistFile(unsigned int fileId);
    void RemoveAllFile();
    void RemoveFile(unsigned int fileId);
    // A new client starts with no file selected (the key's own selection is unknown to it).
    void ForgetSelection();
    bool IsLoggedIn() const { return m_bLoggedIn; }

    // The slot table's count of this opening, which the login-state reply carries after the flags.
    // The reply ends with the slot's change count, which every command that may change what is on
    // the key moves on (anything but reads, the selection, random bytes, the device and PIN
    // information and the signing, verifying and cipher operations), so that a client's copy of
    // the key's configuration is known to be current.
    void SetPlugCount(uint32_t count) { m_u32PlugCount = count; }

    CUlvexDeviceComm& GetDeviceComm() { return m_comm; }
    uint32_t GetLoginFlags() const { return m_u32LoginFlags; }

private:
    // A command past the gate: to the cache, the selection or the key.
    void Route(const unsigned char* command, unsigned int length, unsigned char* reply, unsigned int* replyLength);
    void LocalCommand(const unsigned char* command, unsigned int length, unsigned char* reply, unsigned int* replyLength);
    void Select(const unsigned char* command, unsigned int length, unsigned char* reply, unsigned int* replyLength);
    void ReadBinary(const unsigned char* command, unsigned int length, unsigned char* reply, unsigned int* replyLength);
    void UpdateBinary(const unsigned char* command, unsigned int length, unsigned char* reply, unsigned int* replyLength);
    void PassThrough(const unsigned char* command, unsigned int length, unsigned char* reply, unsigned int* replyLength);
    static void ErrorReply(uint32_t code, unsigned char* reply, unsigned int* replyLength);
    // Whether the gate answers this command itself while logged out.
    bool NeedsLogin(const unsigned char* command, unsigned int length) const;
    // Follows the key's answer to a user PIN verification and to the button poll after it.
    void TrackLogin(const unsigned char* command, unsigned int length, const unsigned char* reply,
                    unsigned int replyLength);
    void LogOut();

    QBX::CQbxMap<uint32_t, CFileData*> m_files;  // owns its values
    uint32_t m_u32SelectedFile;  // 0: none
    bool m_bSelectionUnknown;    // a SELECT of another form left the key's selection unknown
    uint32_t m_u32LoginFlags;    // as the token library stored them; 0 whenever m_bLoggedIn is false
    bool m_bLoggedIn;            // the monitor's own login state
    bool m_bVerifyPending;       // a user PIN verification waits for the key's button or typed PIN
    uint32_t m_u32PlugCount;     // which opening of a key this slot serves (the slot id alone is reused)
    char m_serial[16];           // the key's serial, as PrepareDevice read it
    uint32_t m_u32Changes;       // moves on with every command that may change the key
    CUlvexDeviceComm m_comm;
};
