/*
 * Listens on a Unix socket and gives each connection a detached thread, which turns request frames
 * into calls on the simulated keys and sends back replies that begin with a 32-bit status. A
 * connection that asks to watch gets a list of the keys and from then on only arrival and
 * departure events. m_mutex guards the key map, the client and watcher sets and the thread count,
 * and is let go while a card is made, unplugged or waited on. The owner calls start(), may block
 * in waitForShutdown(), and ends with stop(), which waits until the last connection thread is
 * done.
 */
#include "bus/BusServer.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace keysim {
namespace bus {

namespace {

constexpr uint8_t kBusNumber = 20;

// A serial can become a directory name under m_stateRoot, so letters and digits alone are
// accepted, which keeps out slashes and dots. The cast is needed because isalnum is undefined for
// negative char values.
bool validSerial(const std::string& s) {
    return !s.empty() && s.size() <= 16 &&
           std::all_of(s.begin(), s.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
}

// True when the peer of a connection waiting for a transfer has gone away.
bool peerGone(int fd) {
    // The zero timeout makes this a glance, not a wait. Unread request bytes do not count as gone,
    // since only hang-up and error events are looked at.
    pollfd p{fd, POLLRDHUP, 0};
    if (::poll(&p, 1, 0) <= 0) return false;
    return p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL);
}

Bytes status(int rc) { return WireWriter().i32(rc).data(); }

}  // namespace

// What one connection holds: the keys it opened (kept even after they are unplugged, so that its
// transfers fail with NO_DEVICE) under its owner number.
struct BusServer::Connection {
    int fd;
    // Counted up for each connection, whereas the system hands out descriptor numbers again after
    // a close. What a key holds for an ended connection is thus not mistaken for a new one's.
    uint64_t owner;
    std::map<uint32_t, std::shared_ptr<Key>> opened;
};

BusServer::BusServer(std::string socketPath, BackendFactory factory, std::string stateRoot)
    : m_path(std::move(socketPath)), m_factory(std::move(factory)), m_stateRoot(std::move(stateRoot)) {}

BusServer::~BusServer() { stop(); }

void BusServer::start() {
    sockaddr_un addr{};
    // The path needs room for its terminating zero, which the memcpy below copies too: with the
    // 108 bytes Linux gives sun_path, 107 characters is the longest path accepted.
    if (m_path.size() >= sizeof(addr.sun_path)) throw std::runtime_error("socket path too long: " + m_path);
    int probe = connectUnix(m_path);
    if (probe >= 0) {
        ::close(probe);
        throw std::runtime_error("a bus already answers on " + m_path);
    }
    ::unlink(m_path.c_str());  // a stale socket of a bus that ended
    m_listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listenFd < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, m_path.c_str(), m_path.size() + 1);
    // The mode is set between bind and listen, so nobody can connect before the socket is limited
    // to its owner.
    if (::bind(m_listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) < 0 ||
        ::chmod(m_path.c_str(), 0600) < 0 || ::listen(m_listenFd, 64) < 0) {
        // Taken before the close, which may change errno.
        const std::string err = std::strerror(errno);
        ::close(m_listenFd);
        m_listenFd = -1;
        throw std::runtime_error("cannot serve " + m_path + ": " + err);
    }
    m_acceptThread = std::thread([this] { acceptLoop(); });
}

// Returns on a client's shutdown request or on stop(), but stops nothing itself. The caller still
// has to call stop().
void BusServer::waitForShutdown() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return m_shutdownRequested || m_stopping; });
}

// Must not run on a connection thread, which would then wait for itself to leave m_active; a
// shutdown request therefore only sets a flag. Later calls, and calls after a failed bind, return
// at once.
void BusServer::stop() {
    std::map<uint32_t, std::shared_ptr<Key>> keys;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopping || m_listenFd < 0) return;
        m_stopping = true;
        // The name goes first: a bus started once this one stops answering binds a new socket under
        // the same name, which a late unlink here would take away from it.
        ::unlink(m_path.c_str());
        ::shutdown(m_listenFd, SHUT_RDWR);
        // The sockets are shut down but not closed, which wakes threads blocked in recv. Each
        // serve() closes its own descriptor.
        for (int fd : m_clients) ::shutdown(fd, SHUT_RDWR);
        keys.swap(m_keys);
        m_changed.notify_all();
    }
    // The keys are now out of the map and the lock is free, so a key that calls back into unplug()
    // can take m_mutex and just gets kUsbNotFound.
    for (auto& k : keys) {
        k.second->usb->unplug();
        k.second->backend->powerOff();
    }
    // The listening descriptor stays open until the accept thread has ended, so its number cannot
    // pass to another file while accept4 still uses it.
    if (m_acceptThread.joinable()) m_acceptThread.join();
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return m_active == 0; });
    ::close(m_listenFd);
}

void BusServer::acceptLoop() {
    for (;;) {
        int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        // stop() has already gone through m_clients, so a connection accepted this late would not
        // be woken by it.
        if (m_stopping) {
            ::close(fd);
            return;
        }
        const uint64_t owner = m_nextOwner++;
        m_clients.insert(fd);
        // Counted here and not in the new thread, so that stop() cannot see zero while a thread
        // has yet to begin.
        ++m_active;
        std::thread([this, fd, owner] { serve(fd, owner); }).detach();
    }
}

void BusServer::serve(int fd, uint64_t owner) {
    Connection c{fd, owner, {}};
    Bytes request;
    while (recvFrame(fd, request)) {
        bool watch = false;
        Bytes reply;
        try {
            WireReader r(request);
            reply = dispatch(c, r, watch);
        } catch (const WireError&) {
            break;  // a malformed request ends the connection
        }
        if (watch) {
            // The reply went out with the watcher registered; wait for the peer to close.
            uint8_t byte;
            // Bytes a watcher sends are thrown away. The loop ends when the peer closes or when
            // broadcast() or stop() shuts the socket down.
            for (;;) {
                const ssize_t n = ::recv(fd, &byte, 1, 0);
                if (n > 0 || (n < 0 && errno == EINTR)) continue;
                break;
            }
            break;
        }
        if (!reply.empty() && !sendFrame(fd, reply)) break;  // empty: answered already
    }
    for (auto& k : c.opened) k.second->usb->close(owner);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_watchers.erase(fd);
    // Erased and closed under one lock: if the close came first, a new connection could get the
    // same number and lose its entry here.
    m_clients.erase(fd);
    ::close(fd);
    --m_active;
    // Notified with the lock still held, because stop() may return, and the server be destroyed,
    // as soon as it sees m_active at zero.
    m_changed.notify_all();
}

// The shared_ptr keeps the key alive for the caller even if it is unplugged once the lock is
// released.
std::shared_ptr<BusServer::Key> BusServer::find(uint32_t id) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_keys.find(id);
    return it == m_keys.end() ? nullptr : it->second;
}

// Callers hold m_mutex, and the send does not wait, so a slow watcher cannot stall the bus.
void BusServer::broadcast(Event event, const KeyInfo& info) {
    WireWriter w;
    w.u8(static_cast<uint8_t>(event));
    writeKeyInfo(w, info);
    Bytes frame;
    const Bytes& body = w.data();
    // The length goes first in four bytes, lowest first: a body of 300 bytes begins with 2C 01 00
    // 00.
    for (int i = 0; i < 4; ++i) frame.push_back((body.size() >> (8 * i)) & 0xFF);
    frame.insert(frame.end(), body.begin(), body.end());
    for (auto it = m_watchers.begin(); it != m_watchers.end();) {
        // A watcher that cannot take a whole event at once is dropped rather than left with half.
        ssize_t n = ::send(*it, frame.data(), frame.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n != static_cast<ssize_t>(frame.size())) {
            ::shutdown(*it, SHUT_RDWR);
            // Only shut down, not closed: that wakes the watcher's serve(), which closes the
            // descriptor.
            it = m_watchers.erase(it);
        } else {
            ++it;
        }
    }
}

Bytes BusServer::plug(WireReader& r) {
    KeySpec spec;
    const uint8_t cls = r.u8();
    spec.serial = r.str();
    spec.customId = r.str();
    spec.stateDir = r.str();
    spec.productId = r.u16();
    Bytes ports = r.bytes();
    spec.bufferUnits = r.u8();
    spec.firstPinSet = r.u8() != 0;
    const uint8_t keyType = r.u8();
    spec.sessionKeyType = keyType == 0xFF ? -1 : keyType;
    if (!r.atEnd()) {  // older clients end the request here
        const uint16_t font = r.u16();
        spec.fontVersion = font == 0xFFFF ? -1 : font;
    }
    if (!r.atEnd()) {
        const uint16_t languages = r.u16();
        spec.languages = languages == 0xFFFF ? -1 : languages;
    }
    if (cls != 3 && cls != 8 && cls != 11) return status(kUsbInvalidParam);
    spec.transport = static_cast<TransportClass>(cls);
    if (spec.customId.empty()) spec.customId = "K7M2";
    // The -1 defaults pass the upper limits, while a key type byte of 2 or a languages value of 8
    // is refused. A bufferUnits of 0 passes, but 1 does not.
    if (spec.customId.size() != 4 || (!spec.serial.empty() && !validSerial(spec.serial)) || ports.size() > 7 ||
        std::find(ports.begin(), ports.end(), 0) != ports.end() || spec.bufferUnits == 1 || spec.bufferUnits > 127 ||
        spec.sessionKeyType > 1 || spec.fontVersion > 0xFF ||
        spec.languages > 0x07)
        return status(kUsbInvalidParam);

    // Held to the end, because m_mutex is released while the card is made. Without it a second
    // plug could pick the same address or root port before this key is in m_keys. It is taken
    // before m_mutex.
    std::lock_guard<std::mutex> plugging(m_plugMutex);
    std::unique_lock<std::mutex> lock(m_mutex);
    const uint32_t id = m_nextId++;
    if (spec.serial.empty()) {
        char buf[17];
        // Three letters and 13 digits fill the 16 characters a serial may have, plus the zero: id
        // 7 gives HVR0000000000007.
        std::snprintf(buf, sizeof buf, "HVR%013u", id);
        spec.serial = buf;
    }
    std::set<uint8_t> addresses, rootPorts;
    for (auto& k : m_keys) {
        addresses.insert(k.second->info.address);
        rootPorts.insert(k.second->info.ports.front());
    }
    if (ports.empty()) {
        uint8_t p = 1;
        while (rootPorts.count(p)) ++p;
        ports.push_back(p);
    }
    // Ids map onto 1 to 127: id 127 starts at address 127 and id 128 at 1 again.
    uint8_t address = static_cast<uint8_t>((id - 1) % 127 + 1);
    while (addresses.count(address)) address = address % 127 + 1;
    if (addresses.size() >= 127) return status(kUsbBusy);
    if (spec.stateDir.empty() && !m_stateRoot.empty()) spec.stateDir = m_stateRoot + "/" + spec.serial;
    lock.unlock();

    auto key = std::make_shared<Key>();
    try {
        key->backend = m_factory(spec);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "keysim: cannot make the card of %s: %s\n", spec.serial.c_str(), e.what());
        return status(kUsbIo);
    }
    KeyIdentity identity;
    identity.transport = spec.transport;
    identity.productId = spec.productId;
    identity.busNumber = kBusNumber;
    identity.address = address;
    identity.ports = ports;
    key->usb = std::make_shared<UsbKey>(identity, key->backend);
    key->info.id = id;
    key->info.transport = cls;
    key->info.busNumber = kBusNumber;
    key->info.address = address;
    key->info.ports = ports;
    key->info.deviceDescriptor = key->usb->deviceDescriptor();
    key->info.configDescriptor = key->usb->configDescriptor();
    key->info.serial = spec.serial;
    key->info.customId = spec.customId;
    // Captures the id and not the shared_ptr, which would make the key keep itself alive.
    key->usb->setSelfUnplugListener([this, id] { unplug(id); });

    lock.lock();
    // stop() may have emptied m_keys while the lock was free; a key added now would not be
    // unplugged by it.
    if (m_stopping) return status(kUsbNoDevice);
    m_keys[id] = key;
    // Added and announced under one lock, so a new watcher finds the key either in its list or in
    // an event, not in both.
    broadcast(Event::Arrived, key->info);
    WireWriter w;
    w.i32(kUsbOk);
    writeKeyInfo(w, key->info);
    return w.data();
}

int BusServer::unplug(uint32_t id) {
    std::shared_ptr<Key> key;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Whoever erases the entry does the rest, so a key that unplugs itself while a client
        // unplugs it is announced as left once.
        auto it = m_keys.find(id);
        if (it == m_keys.end()) return kUsbNotFound;
        key = it->second;
        m_keys.erase(it);
        broadcast(Event::Left, key->info);
    }
    key->usb->unplug();
    key->backend->powerOff();
    return kUsbOk;
}

// Handles operations without an id first, then those on any plugged key, then those on a key this
// connection has opened. An empty result tells serve() to send nothing.
Bytes BusServer::dispatch(Connection& c, WireReader& r, bool& watch) {
    const Op op = static_cast<Op>(r.u8());
    switch (op) {
    case Op::Ping: return status(kUsbOk);
    case Op::List:
    case Op::Watch: {
        std::lock_guard<std::mutex> lock(m_mutex);
        WireWriter w;
        w.i32(kUsbOk).u32(static_cast<uint32_t>(m_keys.size()));
        for (auto& k : m_keys) writeKeyInfo(w, k.second->info);
        if (op == Op::Watch) {
            // Sent under the lock, so that no event falls between the snapshot and the stream.
            if (!sendFrame(c.fd, w.data())) return {};
            m_watchers.insert(c.fd);
            watch = true;
        }
        // For a watch this reply has already gone out; serve() sees the flag and does not send it
        // again.
        return w.data();
    }
    case Op::Plug: return plug(r);
    case Op::Shutdown: {
        // Answered before the bus starts closing connections, this one among them.
        sendFrame(c.fd, status(kUsbOk));
        std::lock_guard<std::mutex> lock(m_mutex);
        m_shutdownRequested = true;
        m_changed.notify_all();
        return {};
    }
    default: break;
    }

    const uint32_t id = r.u32();
    if (op == Op::Open) {
        auto key = find(id);
        if (!key) return status(kUsbNoDevice);
        c.opened[id] = key;
        return status(kUsbOk);
    }
    if (op == Op::Unplug) return status(unplug(id));

    // Relies on the numbering of Op: control operations come from Plug upwards, and transfers and
    // claims below it.
    if (op >= Op::Plug) {
        auto key = find(id);
        if (!key) return status(kUsbNotFound);
        KeyBackend& card = *key->backend;
        switch (op) {
        case Op::Press: card.press(); break;
        case Op::Refuse: card.refuse(); break;
        case Op::Expire: card.expire(); break;
        case Op::Policy: {
            const uint8_t p = r.u8();
            if (p > static_cast<uint8_t>(ButtonPolicy::AutoTimeout)) return status(kUsbInvalidParam);
            card.setButtonPolicy(static_cast<ButtonPolicy>(p));
            break;
        }
        case Op::Log: {
            const auto entries = card.log();
            WireWriter w;
            w.i32(kUsbOk).u32(static_cast<uint32_t>(entries.size()));
            for (const auto& e : entries) w.bytes(e.command).u16(e.sw).u8(e.enveloped ? 1 : 0);
            return w.data();
        }
        case Op::ClearLog: card.clearLog(); break;
        case Op::Secrets: {
            const auto secrets = card.sessionSecrets();
            WireWriter w;
            w.i32(kUsbOk).u32(static_cast<uint32_t>(secrets.size()));
            for (const auto& b : secrets) w.bytes(b);
            return w.data();
        }
        case Op::Fault: {
            const uint8_t kind = r.u8();
            const int32_t value = r.i32();
            if (!key->usb->armFault(static_cast<FaultKind>(kind), value)) return status(kUsbInvalidParam);
            break;
        }
        case Op::Detaches: return WireWriter().i32(kUsbOk).u32(key->usb->detachCount()).data();
        case Op::Stats: {
            const uint64_t ns = card.busyNanos();
            return WireWriter().i32(kUsbOk).u32(uint32_t(ns >> 32)).u32(uint32_t(ns)).u32(key->transfers).data();
        }
        case Op::TypePin: {
            const std::string pin = r.str();
            return WireWriter().i32(kUsbOk).u16(card.typePin(pin)).data();
        }
        default: return status(kUsbInvalidParam);
        }
        return status(kUsbOk);
    }

    // Operations on a key this connection opened.
    auto it = c.opened.find(id);
    // An open made on another connection does not count.
    if (it == c.opened.end()) return status(kUsbNoDevice);
    UsbKey& usb = *it->second->usb;
    if (op == Op::BulkOut || op == Op::BulkIn) ++it->second->transfers;
    switch (op) {
    case Op::Close:
        // Closed before the erase, which may drop the last reference to a key already unplugged.
        usb.close(c.owner);
        c.opened.erase(it);
        return status(kUsbOk);
    case Op::Claim: return status(usb.claim(c.owner, r.u8()));
    case Op::Release: return status(usb.release(c.owner, r.u8()));
    case Op::KernelActive: return status(usb.kernelDriverActive(r.u8()));
    case Op::Detach: return status(usb.detachKernelDriver(r.u8()));
    case Op::BulkOut: {
        const uint8_t ep = r.u8();
        r.u32();  // the device never makes a write wait
        const Bytes data = r.bytes();
        const int rc = usb.write(c.owner, ep, data);
        return WireWriter().i32(rc).u32(rc == kUsbOk ? static_cast<uint32_t>(data.size()) : 0).data();
    }
    case Op::BulkIn: {
        const uint8_t ep = r.u8();
        const uint32_t timeout = r.u32();
        // The cap leaves 64 bytes of the largest frame for the status and the length in front of
        // the data.
        const uint32_t max = std::min<uint32_t>(r.u32(), kMaxFrame - 64);
        Bytes data;
        const int fd = c.fd;
        // May wait up to the client's timeout, so it runs without m_mutex, and the callback lets
        // the wait notice that the client has hung up.
        const int rc = usb.read(c.owner, ep, max, timeout, data, [fd] { return peerGone(fd); });
        return WireWriter().i32(rc).bytes(data).data();
    }
    default: return status(kUsbInvalidParam);
    }
}

}  // namespace bus
}  // namespace keysim
