// The per-key socket service: one listening socket and one thread per opened key, serving one
// client at a time with raw command APDUs and their replies.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

#include "QbxString.h"
#include "QbxThread.h"
#include "TokenStorage.h"

class CThreadDevSocket : public QBX::CThread {
public:
    enum : unsigned { kMessageSize = 2048 };
    enum : uint32_t { kErrSocket = 0xE011FFFF };

    CThreadDevSocket();
    // Closes both sockets and the key (the file cache goes with it). Join the thread first.
    ~CThreadDevSocket() override;

    // The per-key socket of a slot: "%s/.%s.%s" of the temporary folder, "HVR_<bank code>_<slot>"
    // and "sock".
    static std::string SocketPath(unsigned int slot);

    // Stores the slot, opens the listening socket and then the key: 0, kErrSocket when the
    // socket cannot be set up, or the key's failing status.
    uint32_t PrepareDevice(const QBX::CStringT& name, unsigned int slot, char* serial16, unsigned char* flag);

    // Unix stream socket bound to path (any file there removed), backlog 5, non-blocking, mode
    // 0666: 0 or -1.
    int DevSocInit(const char* path);
    int OnRun() override;
    // 0 when a client was accepted; -2 interrupted, -1 failure or close requested.
    int DevSocListen();
    int DevSocAccept();
    // One read of at most *length bytes: 0 and *length, or -1 (client closed, failure, close requested).
    int DevSocRecvMsg(unsigned char* buffer, unsigned int* length);
    // All bytes: 0, or -1.
    int DevSocSendMsg(const unsigned char* data, unsigned int length);
    void DevCloseCommSock();

    // Asks the thread to end and wakes it wherever it waits; safe from another thread.
    void SetCloseFlag();
    void DevCloseListenSock();
    void DevCloseAllSock();

    unsigned int GetSlotId() const { return m_u32SlotId; }
    CTokenStorage& GetTokenStorage() { return m_tokenStorage; }

private:
    // Waits until fd is ready (read or write) or the close is asked: 1 ready, 0 closing, -1 failure, -2 interrupted.
    int WaitFor(int fd, bool write);

    unsigned int m_u32SlotId;
    int m_i32ListenSocketID;  // 0 = none
    int m_i32CommSocketID;    // 0 = none
    CTokenStorage m_tokenStorage;
    std::atomic<bool> m_bClose;
    int m_i32WakeFd;  // eventfd written by SetCloseFlag: closing a descriptor does not wake select
};
