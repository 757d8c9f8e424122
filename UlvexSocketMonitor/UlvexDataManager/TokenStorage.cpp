#include "TokenStorage.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <random>

namespace {

constexpr unsigned kMaxCachedRead = CTokenStorage::kReplyBufferSize - 2;

void okReply(unsigned char* reply, unsigned int* replyLength, unsigned at) {
    reply[at] = 0x90;
    reply[at + 1] = 0x00;
    *replyLength = at + 2;
}

void putBe32(unsigned char* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

void statusReply(uint16_t sw, unsigned char* reply, unsigned int* replyLength) {
    reply[0] = uint8_t(sw >> 8);
    reply[1] = uint8_t(sw);
    *replyLength = 2;
}

bool starts(const unsigned char* command, unsigned int length, std::initializer_list<unsigned char> head) {
    if (length < head.size()) return false;
    return std::equal(head.begin(), head.end(), command);
}

// The key's button poll.
bool isPoll(const unsigned char* c, unsigned int n) { return n == 5 && starts(c, n, {0xFD, 0x00, 0x00, 0x00, 0x00}); }

// The commands that start a user PIN verification: 00 82 00 00 (PIN block) and EB 1E 01 E8 (PIN
// typed on the key).
bool isUserVerify(const unsigned char* c, unsigned int n) {
    return starts(c, n, {0x00, 0x82, 0x00, 0x00}) || starts(c, n, {0xEB, 0x1E, 0x01, 0xE8});
}

// The status word at the end of a reply, or 0 for the monitor's 6-byte error reply.
uint16_t statusOf(const unsigned char* reply, unsigned int length) {
    if (length < 2 || (length == 6 && reply[4] == 0xFF && reply[5] == 0xFF)) return 0;
    return uint16_t(reply[length - 2] << 8 | reply[length - 1]);
}

constexpr uint16_t kSwSecurity = 0x6982;  // security status not satisfied

// Commands that change nothing that a client keeps a copy of: reads, the selection, random bytes,
// the device and PIN information (PIN tries are read fresh by every client that uses them), and
// the security environment with the operations it chooses (signatures, verifications, cipher
// operations). Every other command moves the slot's change count on.
bool leavesKeyAsItWas(const unsigned char* c, unsigned int n) {
    if (n < 2) return false;
    switch (c[0] << 8 | c[1]) {
    case 0x00A4: case 0x00B0: case 0x0084: case 0xF0F6: case 0x10F6: case 0xE022: case 0xE02A:
        return true;
    default:
        return false;
    }
}

}  // namespace

CTokenStorage::CTokenStorage()
    : m_u32SelectedFile(0), m_bSelectionUnknown(false), m_u32LoginFlags(0), m_bLoggedIn(false),
      m_bVerifyPending(false), m_u32PlugCount(0), m_serial{},
      // A count that starts anywhere: a client's copy from an earlier opening never matches by chance.
      m_u32Changes(std::random_device{}()) {}

CTokenStorage::~CTokenStorage() {
    m_comm.DestroyDevice();
    RemoveAllFile();
}

uint32_t CTokenStorage::PrepareDevice(const QBX::CStringT& name, char* serial16, unsigned char* flag) {
    uint32_t hr = m_comm.CreateAndOpenDevice(name);
    if (hr != 0) {
        m_comm.CloseDevice();
        return hr;
    }
    m_comm.StartEncryptSession();
    hr = m_comm.GetDevShellNum(m_serial, flag);
    if (hr != 0) {
        m_comm.CloseDevice();
        return hr;
    }
    if (serial16) std::memcpy(serial16, m_serial, sizeof m_serial);
    return 0;
}

CFileData* CTokenStorage::GetExistFile(unsigned int fileId) {
    CFileData* file = nullptr;
    if (m_files.Lookup(fileId, file) && file) return file;
    file = new CFileData();
    m_files.SetAt(fileId, file);
    return file;
}

void CTokenStorage::RemoveFile(unsigned int fileId) {
    CFileData* file = nullptr;
    if (m_files.Lookup(fileId, file)) {
        delete file;
        m_files.RemoveKey(fileId);
    }
}

void CTokenStorage::ForgetSelection() {
    m_u32SelectedFile = 0;
    m_bSelectionUnknown = false;
}

void CTokenStorage::LogOut() {
    m_bLoggedIn = false;
    m_u32LoginFlags = 0;
    RemoveFile(kPrivateObjects);
}

bool CTokenStorage::NeedsLogin(const unsigned char* c, unsigned int n) const {
    if (n < 4) return false;
    if (c[0] == 0x00 && (c[1] == 0xB0 || c[1] == 0xD6))  // the private object file, or a file unknown here
        return m_bSelectionUnknown || m_u32SelectedFile == kPrivateObjects;
    if (c[0] != 0xE0) return false;
    switch (c[1]) {
    case 0x44:  // key-pair deletion
    case 0x46:  // generation
    case 0x48:  // import
        return true;
    case 0x22:  // MSE of a private-key operation, and the bank signature (41 E6)
        return c[2] == 0x41;
    case 0x2A:  // decryption, wrapped export
        return (c[2] == 0x80 && c[3] == 0x86) || (c[2] == 0xC6 && c[3] == 0xC0);
    default:
        return false;
    }
}

void CTokenStorage::TrackLogin(const unsigned char* command, unsigned int length, const unsigned char* reply,
                               unsigned int replyLength) {
    const uint16_t sw = statusOf(reply, replyLength);
    if (isUserVerify(command, length)) {
        // The key ends its verified state when a verification starts, whatever comes of it.
        LogOut();
        m_bVerifyPending = sw == 0x9001;
        if (sw == 0x9000) m_bLoggedIn = true;
        return;
    }
    if (m_bVerifyPending && isPoll(command, length)) {
        if (sw == 0x9001) return;  // still waiting
        m_bVerifyPending = false;
        if (sw == 0x9000) m_bLoggedIn = true;
        return;
    }
    // PIN information may come between the verification and its poll; anything else ends the wait.
    if (!starts(command, length, {0x10, 0xF6})) m_bVerifyPending = false;
}

void CTokenStorage::RemoveAllFile() {
    for (QBX::POSITION pos = m_files.GetStartPosition(); pos;) delete m_files.GetNext(pos)->m_value;
    m_files.RemoveAll();
}

void CTokenStorage::ErrorReply(uint32_t code, unsigned char* reply, unsigned int* replyLength) {
    const unsigned char bytes[6] = {uint8_t(code >> 24), uint8_t(code >> 16), uint8_t(code >> 8), uint8_t(code),
                                    0xFF, 0xFF};
    std::memcpy(reply, bytes, sizeof bytes);
    *replyLength = sizeof bytes;
}

void CTokenStorage::Transmit(const unsigned char* command, unsigned int length, unsigned char* reply,
                             unsigned int* replyLength) {
    if (length >= 2 && command[0] == 0x11 && command[1] == 0x11) return LocalCommand(command, length, reply, replyLength);
    if (!m_bLoggedIn && NeedsLogin(command, length)) return statusReply(kSwSecurity, reply, replyLength);
    Route(command, length, reply, replyLength);
    if (!leavesKeyAsItWas(command, length)) ++m_u32Changes;
    TrackLogin(command, length, reply, *replyLength);
}

void CTokenStorage::Route(const unsigned char* command, unsigned int length, unsigned char* reply,
                          unsigned int* replyLength) {
    if (length >= 2 && command[0] == 0x00) {
        switch (command[1]) {
        case 0xA4:
            return Select(command, length, reply, replyLength);
        case 0xB0:
        case 0xD6:
            if (m_bSelectionUnknown) return PassThrough(command, length, reply, replyLength);
            if (m_u32SelectedFile == 0) return ErrorReply(kErrNoFile, reply, replyLength);
            if (command[1] == 0xB0) return ReadBinary(command, length, reply, replyLength);
            return UpdateBinary(command, length, reply, replyLength);
        }
    }
    PassThrough(command, length, reply, replyLength);
}

void CTokenStorage::PassThrough(const unsigned char* command, unsigned int length, unsigned char* reply,
                                unsigned int* replyLength) {
    unsigned n = kReplyBufferSize;
    m_comm.TCPExecute(command, length, reply, &n);
    *replyLength = n;
}

void CTokenStorage::LocalCommand(const unsigned char* command, unsigned int length, unsigned char* reply,
                                 unsigned int* replyLength) {
    const unsigned char op = length >= 3 ? command[2] : 0xFF;
    switch (op) {
    case 0x00:
        // [login flags u32][plug count u32][serial 16][change count u32]: readers of the flags alone
        // read bytes 0 to 3.
        putBe32(reply, m_u32LoginFlags);
        putBe32(reply + 4, m_u32PlugCount);
        std::memcpy(reply + 8, m_serial, sizeof m_serial);
        putBe32(reply + 8 + sizeof m_serial, m_u32Changes);
        return okReply(reply, replyLength, 12 + sizeof m_serial);
    case 0x01: {
        if (length < 7) return ErrorReply(kErrShort, reply, replyLength);
        const uint32_t flags = uint32_t(command[3]) << 24 | uint32_t(command[4]) << 16 | uint32_t(command[5]) << 8 | command[6];
        // Logged out, or a verification begins: the gate closes and no cached private object
        // outlives the login. Flags can be stored only over a login the monitor saw.
        if (flags == 0) {
            LogOut();
            return okReply(reply, replyLength, 0);
        }
        if (!m_bLoggedIn) return statusReply(kSwSecurity, reply, replyLength);
        m_u32LoginFlags = flags;
        return okReply(reply, replyLength, 0);
    }
    case 0x04:
        // Asked for after the key changed behind the cache (initialisation): so did its files.
        ++m_u32Changes;
        RemoveAllFile();
        return okReply(reply, replyLength, 0);
    default:
        return ErrorReply(kErrShort, reply, replyLength);
    }
}

void CTokenStorage::Select(const unsigned char* command, unsigned int length, unsigned char* reply,
                           unsigned int* replyLength) {
    if (length < 4) return ErrorReply(kErrShort, reply, replyLength);
    // Only 00 A4 00 xx 02 <fid> names the file; after any other form the key's selection is unknown.
    const bool simple = length >= 5 && command[2] == 0x00 && command[4] == 0x02;
    if (simple && length < 7) return ErrorReply(kErrShort, reply, replyLength);
    PassThrough(command, length, reply, replyLength);
    if (!simple) {
        m_bSelectionUnknown = true;
        return;
    }
    if (m_comm.GetLastStatus() == int64_t(CUlvexDeviceComm::kStatusKey + 0x9000)) {
        m_u32SelectedFile = uint32_t(command[5]) << 8 | command[6];
        m_bSelectionUnknown = false;
    }
}

void CTokenStorage::ReadBinary(const unsigned char* command, unsigned int length, unsigned char* reply,
                               unsigned int* replyLength) {
    if (length < 5 || (command[4] == 0 && length < 7)) return ErrorReply(kErrShort, reply, replyLength);
    const uint32_t offset = uint32_t(command[2]) << 8 | command[3];
    const uint32_t count = command[4] ? command[4] : (uint32_t(command[5]) << 8 | command[6]);
    if (count == 0 || count > kMaxCachedRead) return ErrorReply(kErrCache, reply, replyLength);

    CFileData* file = GetExistFile(m_u32SelectedFile);
    QBX::CQbxArray<CFileData::DATA> missing;
    const unsigned char* held = file->ReadFile(offset, count, missing);
    if (!held) {
        for (size_t i = 0; i < missing.GetCount(); i++) {
            const CFileData::DATA run = missing[i];
            QBX::CBufferT<unsigned char> bytes;
            unsigned char* p = bytes.GetBufferSetLength(int(run.length), QBX::QBX_BUFFER_ZERO);
            if (m_comm.ReadBin(run.offset, run.length, p) != 0)
                return ErrorReply(m_comm.ErrorReplyCode(uint32_t(m_comm.GetLastStatus())), reply, replyLength);
            file->WriteFile(p, run.offset, run.length);
        }
        missing.RemoveAll();
        held = file->ReadFile(offset, count, missing);
        if (!held) return ErrorReply(kErrCache, reply, replyLength);
    }
    std::memcpy(reply, held, count);
    okReply(reply, replyLength, count);
}

void CTokenStorage::UpdateBinary(const unsigned char* command, unsigned int length, unsigned char* reply,
                                 unsigned int* replyLength) {
    if (length < 5 || (command[4] == 0 && length < 7)) return ErrorReply(kErrShort, reply, replyLength);
    const uint32_t offset = uint32_t(command[2]) << 8 | command[3];
    const bool extended = command[4] == 0;
    const uint32_t count = extended ? (uint32_t(command[5]) << 8 | command[6]) : command[4];
    const unsigned dataAt = extended ? 7 : 5;
    if (count == 0 || uint64_t(dataAt) + count > length) return ErrorReply(kErrShort, reply, replyLength);
    if (m_comm.UpdateBin(offset, count, command + dataAt) != 0)
        return ErrorReply(m_comm.ErrorReplyCode(uint32_t(m_comm.GetLastStatus())), reply, replyLength);
    GetExistFile(m_u32SelectedFile)->WriteFile(command + dataAt, offset, count);
    okReply(reply, replyLength, 0);
}
