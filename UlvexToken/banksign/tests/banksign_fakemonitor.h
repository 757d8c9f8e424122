// The monitor's side of one key connection for tests: a socket pair whose far end answers each
// command (one read) with what a handler returns (data and status word, or the 6-byte error reply).
#pragma once
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class FakeMonitor {
public:
    using Bytes = std::vector<unsigned char>;
    using Handler = std::function<Bytes(const Bytes& command)>;

    explicit FakeMonitor(Handler handler) : m_handler(std::move(handler)) {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0) {
            m_client = fds[0];
            m_server = fds[1];
            m_thread = std::thread([this] { Serve(); });
        }
    }
    ~FakeMonitor() {
        Unplug();
        if (m_client >= 0) close(m_client);
    }
    // The client end, for CUlvexSocketIns(fd) and the socket arguments of the callbacks.
    unsigned int Client() const { return static_cast<unsigned int>(m_client); }
    // The key leaves: the far end closes, so the next exchange fails.
    void Unplug() {
        if (m_server >= 0) shutdown(m_server, SHUT_RDWR);
        if (m_thread.joinable()) m_thread.join();
        if (m_server >= 0) close(m_server);
        m_server = -1;
    }
    std::vector<Bytes> Commands() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_commands;
    }
    static Bytes Sw(unsigned int sw, Bytes data = {}) {
        data.push_back(static_cast<unsigned char>(sw >> 8));
        data.push_back(static_cast<unsigned char>(sw));
        return data;
    }

private:
    void Serve() {
        std::vector<unsigned char> buf(4096);
        for (;;) {
            const ssize_t n = read(m_server, buf.data(), buf.size());
            if (n <= 0) return;
            Bytes command(buf.begin(), buf.begin() + n);
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_commands.push_back(command);
            }
            const Bytes reply = m_handler(command);
            if (reply.empty()) {  // the handler unplugs the key
                shutdown(m_server, SHUT_RDWR);
                return;
            }
            if (write(m_server, reply.data(), reply.size()) != static_cast<ssize_t>(reply.size())) return;
        }
    }

    Handler m_handler;
    int m_client = -1, m_server = -1;
    std::thread m_thread;
    std::mutex m_mutex;
    std::vector<Bytes> m_commands;
};
