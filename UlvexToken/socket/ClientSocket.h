// Unix-domain stream client of the monitor's sockets: connect, send all, one read per reply.
#pragma once

class ClientSocket {
public:
    ClientSocket() : m_fd(0) {}
    explicit ClientSocket(int fd) : m_fd(fd) {}

    // 0 on success, 1 when the socket cannot be made (the descriptor is then 0).
    int ClientInitSession();
    // Non-blocking connect to path; 1 on failure (the socket is then closed).
    int ClientSetupSession(char* path);
    // 0, or -1 (error, peer closed), -2 (not writable), -3 (select time-out).
    int ClientSendData(unsigned char* data, unsigned int length);
    // One read of at most *length bytes; *length becomes the bytes read. timeout in ms, -1 none.
    // 0, -1 (error, peer closed) or -2 (time-out).
    int ClientRecvData(unsigned char* buffer, unsigned int* length, unsigned int timeout);
    // Closes a non-zero descriptor; always 0.
    int ClientCloseSession();
    int GetClientID() const { return m_fd; }

protected:
    int m_fd;  // 0: no socket
};
