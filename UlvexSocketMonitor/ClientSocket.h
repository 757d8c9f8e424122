// The monitor's own client of a control socket: hand-over to a bank's monitor and removal notices.
#pragma once
#include <cstdint>

#include "ControlProtocol.h"

class ClientSocket {
public:
    ClientSocket() = default;
    ~ClientSocket();
    ClientSocket(const ClientSocket&) = delete;
    ClientSocket& operator=(const ClientSocket&) = delete;

    // A non-blocking Unix stream socket: 0, or 1 (nothing left open).
    int ClientInitSession();
    // Connects to the socket file at path: 0, or 1 (the socket is closed).
    int ClientSetupSession(const char* path);
    // All bytes, each wait for writability bounded by timeoutMs (-1: none): 0; -1 write or wait
    // failure, -2 not writable, -3 timed out.
    int ClientSendData(const unsigned char* data, unsigned int length, int timeoutMs = -1);
    // One read of up to *length bytes within timeoutMs (-1: none): 0 with *length set; -1 closed
    // or failed; -2 timed out. Both failures set *length to 0.
    int ClientRecvData(unsigned char* buffer, unsigned int* length, unsigned int timeoutMs);
    // [type][length u16 big-endian][payload] through ClientSendData.
    int ClientSendMessage(MESSAGE_TYPE type, const unsigned char* payload, unsigned int length, int timeoutMs = -1);
    int ClientCloseSession();

private:
    int m_socket = 0;
};

// Connects to path, sends one message, waits at most timeoutMs for the answer (its content is not
// examined) and closes: 0 when an answer came, else non-zero.
int SendControlMessage(const char* path, MESSAGE_TYPE type, const unsigned char* payload, unsigned int length,
                       unsigned int timeoutMs);
