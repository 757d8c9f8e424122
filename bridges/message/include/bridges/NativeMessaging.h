// The browser's native-messaging framing on a pair of descriptors: each message is a 32-bit length
// in the machine's byte order followed by that many bytes of UTF-8 JSON.
#pragma once
#include <mutex>
#include <optional>
#include <string>

namespace bridge {

// The browser sends at most 64 MiB in one message; a longer length means the stream is broken.
inline constexpr std::size_t kBrowserRequestMax = 64u * 1024 * 1024;

// One message from fd; empty at the end of the stream or on a broken one.
std::optional<std::string> readNativeMessage(int fd);

// Writes messages to fd whole, one at a time, from any thread.
class NativeWriter {
public:
    explicit NativeWriter(int fd) : m_fd(fd) {}
    bool write(const std::string& message);

private:
    int m_fd;
    std::mutex m_mutex;
};

}  // namespace bridge
