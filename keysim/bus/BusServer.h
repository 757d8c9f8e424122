// The simulated USB bus: holds any number of keys and serves them to every process that connects
// to its Unix socket (hosts through the libusb stand-in, the command-line client, tests). Each
// connection is served by a thread of its own; a connection that ends releases what it held.
#pragma once
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "bus/KeyBackend.h"
#include "bus/Protocol.h"
#include "usb/UsbKey.h"

namespace keysim {
namespace bus {

class BusServer {
public:
    // Makes the card of a key being plugged, from its description with the defaults filled in. May throw.
    using BackendFactory = std::function<std::shared_ptr<KeyBackend>(const KeySpec&)>;

    // stateRoot: folder under which keys without a state folder of their own keep their card
    // state, one folder per serial ("" = memory only).
    BusServer(std::string socketPath, BackendFactory factory, std::string stateRoot = "");
    ~BusServer();
    BusServer(const BusServer&) = delete;
    BusServer& operator=(const BusServer&) = delete;

    // Binds and listens; throws std::runtime_error when the socket cannot be served (another bus
    // answers on it, or the path is too long).
    void start();
    // Blocks until a client asks for shutdown or stop() is called.
    void waitForShutdown();
    // Unplugs every key, ends every connection and waits for their threads.
    void stop();

private:
    struct Key {
        KeyInfo info;
        std::shared_ptr<UsbKey> usb;
        std::shared_ptr<KeyBackend> backend;
        std::atomic<uint32_t> transfers{0};  // bulk transfers served, for benchmarks
    };
    struct Connection;

    void acceptLoop();
    void serve(int fd, uint64_t owner);
    Bytes dispatch(Connection& c, WireReader& r, bool& watch);
    Bytes plug(WireReader& r);
    int unplug(uint32_t id);
    std::shared_ptr<Key> find(uint32_t id);
    void broadcast(Event event, const KeyInfo& info);  // m_mutex held

    const std::string m_path;
    const BackendFactory m_factory;
    const std::string m_stateRoot;
    int m_listenFd = -1;
    std::thread m_acceptThread;

    std::mutex m_plugMutex;  // one plug at a time: addresses and ports are chosen unique
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<uint32_t, std::shared_ptr<Key>> m_keys;
    std::set<int> m_clients;
    std::set<int> m_watchers;
    uint32_t m_nextId = 1;
    uint64_t m_nextOwner = 1;
    unsigned m_active = 0;
    bool m_shutdownRequested = false;
    bool m_stopping = false;
};

}  // namespace bus
}  // namespace keysim
