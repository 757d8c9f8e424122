// The per-key socket service: one listening socket and one thread per opened key, serving one
// client at a time with raw command APDUs and their replies. Connections are accepted at once
// into a bounded queue and checked against the peer policy; a client that waits too long is
// answered busy, and one that stays idle too long is closed.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <string>

#include "QbxString.h"
#include "QbxThread.h"
#include "TokenStorage.h"

// From the settings MONITOR_DEV_QUEUE_MAX, MONITOR_DEV_BUSY_MS, MONITOR_DEV_IDLE_MS and
// MONITOR_WRITE_TIMEOUT_MS.
struct DevSocketLimits {
    size_t queueMax;     // connections waiting for their turn
    int busyMs;          // longest wait for a turn before the busy answer
    int idleMs;          // longest pause after a reply before the connection is closed
    int writeTimeoutMs;  // longest wait for the client to take a reply
    static DevSocketLimits FromSettings();
};

class CThreadDevSocket : public QBX::CThread {
public:
    enum : unsigned { kMessageSize = 2048 };
    enum : uint32_t { kErrSocket = 0xE011FFFF };

    CThreadDevSocket();
    // Closes every socket and the key (the file cache goes with it). Join the thread first.
    ~CThreadDevSocket() override;

    // The per-key socket of a slot: "%s/.%s.%s" of the temporary folder, "HVR_<bank code>_<slot>"
    // and "sock".
    static std::string SocketPath(unsigned int slot);

    // Stores the slot, opens the listening socket and then the key: 0, kErrSocket when the
    // socket cannot be set up, or the key's failing status.
    uint32_t PrepareDevice(const QBX::CStringT& name, unsigned int slot, char* serial16, unsigned char* flag);

    // Unix stream socket bound to path (any file there removed), non-blocking, mode 0666 (the
    // peer policy decides who is served): 0 or -1.
    int DevSocInit(const char* path);
    int OnRun() override;
    // Takes every waiting connection: refused peers get the refusal and a full queue the busy answer.
    void DevSocAccept();
    // One read of at most *length bytes from the served client: 0 and *length, or -1 (closed, failure).
    int DevSocRecvMsg(unsigned char* buffer, unsigned int* length);
    // All bytes, within the write time-out: 0, or -1.
    int DevSocSendMsg(const unsigned char* data, unsigned int length);
    void DevCloseCommSock();

    // Asks the thread to end and wakes it wherever it waits; safe from another thread.
    void SetCloseFlag();
    void DevCloseListenSock();
    void DevCloseAllSock();

    unsigned int GetSlotId() const { return m_u32SlotId; }
    CTokenStorage& GetTokenStorage() { return m_tokenStorage; }

private:
    using Clock = std::chrono::steady_clock;
    struct Waiting {
        int fd;
        Clock::time_point since;
    };
    // Serves one command of the current client; false when the connection ended.
    bool ServeOne(unsigned char* command, unsigned char* reply);
    // The next waiting client becomes the served one, with no file selected.
    void NextClient();
    // Answers busy to every waiting client whose time ran out; the wait until the next one's does.
    int ExpireWaiting();

    unsigned int m_u32SlotId;
    int m_i32ListenSocketID;  // 0 = none
    int m_i32CommSocketID;    // 0 = none: the client being served
    Clock::time_point m_lastReply;
    std::deque<Waiting> m_waiting;
    DevSocketLimits m_limits;
    CTokenStorage m_tokenStorage;
    std::atomic<bool> m_bClose;
    int m_i32WakeFd;  // eventfd written by SetCloseFlag: closing a descriptor does not wake poll
};
