// A stand-in for one of the monitor's sockets in byte-level tests: serves one connection at a
// time, one command per read, answering through a handler and recording every command.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Hex.h"

namespace tokentest {

using Bytes = std::vector<uint8_t>;

using ulvex::test::fromHex;
using ulvex::test::toHex;

class KeyPeer {
public:
    // The handler's reply is written back whole; an empty reply closes the connection instead.
    using Handler = std::function<Bytes(const Bytes&)>;
    KeyPeer(const std::string& path, Handler handler);
    ~KeyPeer();
    KeyPeer(const KeyPeer&) = delete;
    KeyPeer& operator=(const KeyPeer&) = delete;

    std::vector<Bytes> commands() const;
    // Commands that start with the given bytes.
    std::vector<Bytes> commandsStarting(const Bytes& prefix) const;
    void clear();

private:
    void run();
    std::string m_path;
    Handler m_handler;
    int m_listen = -1;
    int m_stop[2] = {-1, -1};
    mutable std::mutex m_mutex;
    std::vector<Bytes> m_commands;
    std::thread m_thread;
};

}  // namespace tokentest
