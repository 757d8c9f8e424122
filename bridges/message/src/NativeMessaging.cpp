/*
 * Reads and writes length-prefixed messages, looping until each part is complete because a pipe
 * may move fewer bytes than asked. After a failure partway through a message the stream has lost
 * its framing and cannot be used further.
 */
#include "bridges/NativeMessaging.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace bridge {

namespace {

bool readAll(int fd, char* p, std::size_t n) {
    while (n > 0) {
        const ssize_t r = ::read(fd, p, n);
        if (r < 0 && errno == EINTR) continue;
        // Zero is the end of the stream, a failure even when part of the data has arrived.
        if (r <= 0) return false;
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

bool writeAll(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

}  // namespace

std::optional<std::string> readNativeMessage(int fd) {
    std::uint32_t length = 0;
    // The limit is checked before the length is used to allocate. A length of 0 is valid and gives
    // an empty string, not nullopt.
    if (!readAll(fd, reinterpret_cast<char*>(&length), sizeof length) || length > kBrowserRequestMax) return std::nullopt;
    std::string message(length, '\0');
    if (!readAll(fd, message.data(), length)) return std::nullopt;
    return message;
}

bool NativeWriter::write(const std::string& message) {
    if (message.size() > UINT32_MAX) return false;
    const std::uint32_t length = static_cast<std::uint32_t>(message.size());
    // Held across both writes, so that another thread's message cannot come between a length and
    // its body.
    std::lock_guard<std::mutex> guard(m_mutex);
    return writeAll(m_fd, reinterpret_cast<const char*>(&length), sizeof length) &&
           writeAll(m_fd, message.data(), message.size());
}

}  // namespace bridge
