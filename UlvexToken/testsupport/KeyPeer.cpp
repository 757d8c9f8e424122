/*
 * Serves a Unix stream socket from a background thread, one client at a time, passing the bytes of
 * each read to the handler and writing its reply back. The socket is listening before the
 * constructor returns, so a client can connect at once. The recorded commands are shared with
 * calling threads under the mutex, and the destructor ends the thread through a pipe.
 */
#include "KeyPeer.h"

#include <cstring>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace tokentest {

KeyPeer::KeyPeer(const std::string& path, Handler handler) : m_path(path), m_handler(std::move(handler)) {
    unlink(m_path.c_str());
    m_listen = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The terminating zero needs a byte too: with Linux's 108-byte sun_path, the longest path is
    // 107 characters.
    if (m_path.size() >= sizeof addr.sun_path) throw std::runtime_error("socket path too long");
    std::strcpy(addr.sun_path, m_path.c_str());
    if (bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(m_listen, 8) != 0)
        throw std::runtime_error("cannot listen on " + m_path);
    if (pipe(m_stop) != 0) throw std::runtime_error("pipe");
    m_thread = std::thread([this] { run(); });
}

KeyPeer::~KeyPeer() {
    (void)!write(m_stop[1], "x", 1);
    m_thread.join();
    close(m_listen);
    close(m_stop[0]);
    close(m_stop[1]);
    unlink(m_path.c_str());
}

void KeyPeer::run() {
    for (;;) {
        pollfd p[2] = {{m_listen, POLLIN, 0}, {m_stop[0], POLLIN, 0}};
        if (poll(p, 2, -1) < 0) continue;
        // The stop byte is never read, so the pipe stays readable and ends whichever poll comes
        // next.
        if (p[1].revents) return;
        int fd = accept(m_listen, nullptr, nullptr);
        if (fd < 0) continue;
        for (;;) {
            pollfd q[2] = {{fd, POLLIN, 0}, {m_stop[0], POLLIN, 0}};
            if (poll(q, 2, -1) < 0) continue;
            if (q[1].revents) {
                close(fd);
                return;
            }
            uint8_t buf[8192];
            ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0) break;
            Bytes cmd(buf, buf + n);
            {
                // Recorded before the handler runs, so the command is listed by the time its reply
                // arrives; the lock is dropped first, so the handler may call commands().
                std::lock_guard<std::mutex> lock(m_mutex);
                m_commands.push_back(cmd);
            }
            Bytes reply = m_handler(cmd);
            if (reply.empty()) break;
            size_t done = 0;
            while (done < reply.size()) {
                ssize_t w = write(fd, reply.data() + done, reply.size() - done);
                if (w <= 0) break;
                done += static_cast<size_t>(w);
            }
        }
        close(fd);
    }
}

std::vector<Bytes> KeyPeer::commands() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_commands;
}

// Filters a copy, so the lock is not held while comparing; an empty prefix matches every command.
std::vector<Bytes> KeyPeer::commandsStarting(const Bytes& prefix) const {
    std::vector<Bytes> out;
    for (const Bytes& c : commands())
        if (c.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), c.begin())) out.push_back(c);
    return out;
}

void KeyPeer::clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_commands.clear();
}

}  // namespace tokentest
