// The one client of the monitor's Unix sockets, for the monitor (hand-over to a bank's monitor,
// removal notices) and for the token library (control messages, a key's commands).
#pragma once
#include <cstdint>

#include "monitor/ControlProtocol.h"

class ClientSocket {
public:
    // Whose trace texts a connection writes: the monitor's or the token library's.
    enum class Voice { Monitor, Token };

    ClientSocket() = default;
    // fd, when given, is a connected descriptor that the caller keeps: the destructor leaves it open.
    explicit ClientSocket(Voice voice, int fd = 0) : m_fd(fd), m_voice(voice) {}
    // Closes a descriptor this object opened itself and still holds.
    ~ClientSocket();
    ClientSocket(const ClientSocket&) = delete;
    ClientSocket& operator=(const ClientSocket&) = delete;

    // A non-blocking Unix stream socket with reuse-address set: 0, or 1 (the descriptor is then 0).
    int ClientInitSession();
    // Connects to the socket file at path (at most 104 bytes of it). A full backlog (EAGAIN) is
    // tried again for a while, since the server is busy rather than gone: 0, or 1 (the socket is
    // closed; LastErrno() tells why).
    int ClientSetupSession(const char* path);
    // All bytes, each wait for writability bounded by timeoutMs (-1: none): 0; -1 write or wait
    // failure or peer closed, -2 not writable, -3 timed out.
    int ClientSendData(const unsigned char* data, unsigned int length, int timeoutMs = -1);
    // One read of up to *length bytes within timeoutMs (-1: none): 0 with *length set; -1 closed
    // or failed; -2 timed out. Both failures set *length to 0.
    int ClientRecvData(unsigned char* buffer, unsigned int* length, unsigned int timeoutMs);
    // [type][length u16 big-endian][payload] through ClientSendData.
    int ClientSendMessage(MESSAGE_TYPE type, const unsigned char* payload, unsigned int length, int timeoutMs = -1);
    // Closes a non-zero descriptor and sets it to 0; always 0.
    int ClientCloseSession();
    int GetClientID() const { return m_fd; }
    // errno of the last failed ClientSetupSession.
    int LastErrno() const { return m_lastErrno; }

protected:
    int m_fd = 0;  // 0: no socket

private:
    bool SetNonBlocking(const char* path);

    Voice m_voice = Voice::Monitor;
    bool m_owned = false;  // m_fd was opened by ClientInitSession
    int m_lastErrno = 0;
};

// Connects to path, sends one message, waits at most timeoutMs for the answer (its content is not
// examined) and closes: 0 when an answer came, else non-zero.
int SendControlMessage(const char* path, MESSAGE_TYPE type, const unsigned char* payload, unsigned int length,
                       unsigned int timeoutMs);
