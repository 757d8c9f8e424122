// One opened key as its per-key socket serves it: the monitor-local commands, the selected file,
// the login flags and the file cache in front of the key's READ BINARY and UPDATE BINARY.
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

    CUlvexDeviceComm& GetDeviceComm() { return m_comm; }
    uint32_t GetLoginFlags() const { return m_u32LoginFlags; }

private:
    void LocalCommand(const unsigned char* command, unsigned int length, unsigned char* reply, unsigned int* replyLength);
    void Select(const unsigned char* command, unsigned int length, unsigned char* reply, unsigned int* replyLength);
    void ReadBinary(const unsigned char* command, unsigned int length, unsigned char* reply, unsigned int* replyLength);
    void UpdateBinary(const unsigned char* command, unsigned int length, unsigned char* reply, unsigned int* replyLength);
    void PassThrough(const unsigned char* command, unsigned int length, unsigned char* reply, unsigned int* replyLength);
    static void ErrorReply(uint32_t code, unsigned char* reply, unsigned int* replyLength);

    QBX::CQbxMap<uint32_t, CFileData*> m_files;  // owns its values
    uint32_t m_u32SelectedFile;  // 0: none
    bool m_bSelectionUnknown;    // a SELECT of another form left the key's selection unknown
    uint32_t m_u32LoginFlags;
    CUlvexDeviceComm m_comm;
};
