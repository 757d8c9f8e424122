// Connection, exchange and the shared helpers of the key command set.
#include "UlvexSocketIns.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <openssl/crypto.h>

#include "QbxException.h"
#include "TokenObjectsHeader.h"
#include "TokenTrace.h"
#include "UlvexStatus.h"
#include "platform/Paths.h"

using namespace Ulvex;

static_assert(ULVEX_E_PEER_REFUSED == monitor::kErrPeerRefused && ULVEX_E_BUSY == monitor::kErrBusy &&
                  ULVEX_E_BADARG == monitor::kErrBadRequest,
              "the monitor's error replies");

namespace {
// The monitor closes a connection after these replies: nothing more can travel on it.
bool EndsConnection(uint32_t code) { return code == ULVEX_E_PEER_REFUSED || code == ULVEX_E_BUSY; }

// A connection the monitor closed (or that broke) under an exchange: the key's slot ended with the
// key, or the monitor is gone. Either is "no key or no monitor" for the caller, the code every layer
// above maps to a removed key; other socket results keep their own code.
uint32_t LostConnection(int r) { return r == -1 ? uint32_t(ULVEX_E_NODEVICE) : static_cast<uint32_t>(r); }

// A file selected by a SELECT form other than by identifier: it may be any file.
constexpr unsigned int kSelectedUnknown = 0xFFFFFFFF;
}  // namespace

CUlvexSocketIns::CUlvexSocketIns() : ClientSocket(Voice::Token), m_replyLength(0), m_slotId(0), m_lastStatus(0), m_selectedFile(0) {
    std::memset(m_path, 0, sizeof m_path);
    m_reply = m_buffer.GetBuffer(ULVEX_REPLY_CAPACITY, QBX::QBX_BUFFER_ZERO);
}

CUlvexSocketIns::CUlvexSocketIns(unsigned int fd)
    : ClientSocket(Voice::Token, static_cast<int>(fd)), m_replyLength(0), m_slotId(0), m_lastStatus(0), m_selectedFile(0) {
    std::memset(m_path, 0, sizeof m_path);
    m_reply = m_buffer.GetBuffer(ULVEX_REPLY_CAPACITY, QBX::QBX_BUFFER_ZERO);
}

CUlvexSocketIns::~CUlvexSocketIns() { OPENSSL_cleanse(m_reply, ULVEX_REPLY_CAPACITY); }

int CUlvexSocketIns::Init(unsigned int slot) {
    std::string edition = ulvex::paths::editionName();
    if (slot != 0) edition += "_" + std::to_string(slot);
    std::snprintf(m_path, sizeof m_path, "%s/.%s.%s", ulvex::paths::tmpDir().c_str(), edition.c_str(), "sock");
    m_slotId = slot;
    m_lastStatus = 0;
    return 0;
}

int CUlvexSocketIns::ConnectSocket() {
    m_selectedFile = 0;  // every connection starts with no file selected
    int r = ClientInitSession();
    if (r != 0) {
        QBX_TRACE(g_TokenTrace, 3, "CUlvexSocketIns ConnectSocket Fail:%x\n", r);
        throw QBX::CQbxException(ULVEX_E_NODEVICE);
    }
    r = ClientSetupSession(m_path);
    if (r != 0) {
        QBX_TRACE(g_TokenTrace, 3, "CUlvexSocketIns ClientSetupSession Fail:%x\n", r);
        // A backlog that stayed full means a monitor that is there but busy, not a missing key.
        const int err = LastErrno();
        throw QBX::CQbxException(err == EAGAIN || err == ETIMEDOUT ? ULVEX_E_BUSY : ULVEX_E_NODEVICE);
    }
    return 0;
}

int CUlvexSocketIns::CloseSocket() {
    OPENSSL_cleanse(m_reply, ULVEX_REPLY_CAPACITY);
    return ClientCloseSession();
}

long CUlvexSocketIns::Execute(unsigned char* command, unsigned int length, unsigned char* reply,
                              unsigned int* replyLength) {
    return Exec2(command, length, reply, replyLength, false);
}

long CUlvexSocketIns::Exec2(unsigned char* command, unsigned int length, unsigned char* reply,
                            unsigned int* replyLength, bool secret) {
    QBX_TRACE_SCOPE(scope, g_TokenTrace, 3, "CUlvexSocketIns Execute");
    ++m_exchanges;
    char label[64];
    std::snprintf(label, sizeof label, "Send Data to Slot id :%d", m_slotId);
    secret = secret || TouchesPrivateFile(command, length);
    if (secret)
        QBX_TRACE_HEX_REDACTED(g_TokenTrace, 3, label, command, static_cast<int>(length), length < 4 ? length : 4, 0);
    else
        QBX_TRACE_HEX(g_TokenTrace, 3, label, command, static_cast<int>(length));

    int r = ClientSendData(command, length);
    if (r != 0) {
        QBX_TRACE(g_TokenTrace, 3, "ClientSendData failed!! errno:%d,%s\n", errno, strerror(errno));
        QBX_TRACE(g_TokenTrace, 3, "Error :%x", r);
        // The monitor may have answered a refusal or busy and closed before the command went out.
        unsigned char pending[6];
        unsigned int got = sizeof pending;
        uint32_t code = 0;
        if (ClientRecvData(pending, &got, 100) == 0 && monitor::IsErrorReply(pending, got, &code) && EndsConnection(code))
            throw QBX::CQbxException(code);
        throw QBX::CQbxException(LostConnection(r));
    }
    r = ClientRecvData(reply, replyLength, static_cast<unsigned int>(-1));
    if (r != 0) {
        QBX_TRACE(g_TokenTrace, 3, "ClientRecvData failed!! errno:%d,%s\n", errno, strerror(errno));
        QBX_TRACE(g_TokenTrace, 3, "Error :%x", r);
        throw QBX::CQbxException(LostConnection(r));
    }
    const unsigned int n = *replyLength;
    NoteSelection(command, length, reply, n);
    std::snprintf(label, sizeof label, "Recv Data From Slot id :%d", m_slotId);
    if (secret)
        QBX_TRACE_HEX_REDACTED(g_TokenTrace, 3, label, reply, static_cast<int>(n), 0, n < 2 ? n : 2);
    else
        QBX_TRACE_HEX(g_TokenTrace, 3, label, reply, static_cast<int>(n));

    if (monitor::IsErrorReply(reply, n, &m_lastStatus)) {
        *replyLength = 0;
        if (EndsConnection(m_lastStatus)) throw QBX::CQbxException(m_lastStatus);
        return -1;
    }
    if (n < 2) {
        // No status word: the exchange failed.
        m_lastStatus = ULVEX_E_BADARG;
        *replyLength = 0;
        return -1;
    }
    const uint32_t sw = (uint32_t(reply[n - 2]) << 8) | reply[n - 1];
    *replyLength = n - 2;
    m_lastStatus = SwStatus(sw);
    return static_cast<long>(sw);
}

bool CUlvexSocketIns::TouchesPrivateFile(const unsigned char* command, unsigned int length) const {
    if (length < 2 || command[0] != 0x00 || (command[1] != 0xB0 && command[1] != 0xD6)) return false;
    return m_selectedFile == ULVEX_INSIDE_FILE_PRIVOBJ || m_selectedFile == kSelectedUnknown;
}

void CUlvexSocketIns::NoteSelection(const unsigned char* command, unsigned int length, const unsigned char* reply,
                                    unsigned int replyLength) {
    if (length < 4 || command[0] != 0x00 || command[1] != 0xA4) return;
    // A refused SELECT leaves the selection as it was, on the key and in the monitor's cache.
    if (replyLength < 2 || reply[replyLength - 2] != 0x90 || reply[replyLength - 1] != 0x00) return;
    const bool byId = command[2] == 0x00 && length >= 7 && command[4] == 2;
    m_selectedFile = byId ? (unsigned(command[5]) << 8 | command[6]) : kSelectedUnknown;
}

long CUlvexSocketIns::Exec(const unsigned char* command, unsigned int length, bool secret) {
    m_replyLength = ULVEX_REPLY_CAPACITY;
    return Exec2(const_cast<unsigned char*>(command), length, m_reply, &m_replyLength, secret);
}

void CUlvexSocketIns::ExecExpect(const unsigned char* command, unsigned int length, long expected, bool secret) {
    if (Exec(command, length, secret) != expected) throw QBX::CQbxException(m_lastStatus);
}

void CUlvexSocketIns::CopyReply(unsigned char* out, unsigned int capacity, unsigned int* outLength) {
    if (m_replyLength > capacity) throw QBX::CQbxException(ULVEX_E_BADARG);
    if (out && m_replyLength) std::memcpy(out, m_reply, m_replyLength);
    if (outLength) *outLength = m_replyLength;
}
