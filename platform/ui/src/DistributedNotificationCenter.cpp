/*
 * Carries notifications between processes of the same user through Unix sockets in one private
 * folder. The first addObserver opens a socket there and starts a receiving thread; post connects
 * to the sockets in the folder, this process's own included, and writes one encoded message per
 * connection. The receiver reads to the end of the stream, decodes, and dispatches to matching
 * observers, either on its own thread or through the main queue. lock guards the observer list and
 * deliverLock marks a handler running on the receiving thread; where both are held, deliverLock is
 * taken first.
 */
#include "platform/ui/DistributedNotificationCenter.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/Paths.h"
#include "platform/ui/MainQueue.h"

namespace ulvex {
namespace ui {

namespace {

const char kMagic[] = "UDN1";
const size_t kMaxMessage = 64 * 1024;
const int kIoTimeoutMs = 1000;

// Least significant byte first, whatever the machine's own order: 258 becomes 02 01 00 00.
void putU32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; i++) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

void putText(std::string& out, const std::string& s) {
    putU32(out, static_cast<uint32_t>(s.size()));
    out += s;
}

// Reads back the fields written by putU32 and putText. pos never exceeds in.size(), so in.size() -
// pos cannot wrap around. After a failed read the caller must give up, as text may already have
// moved past the length.
struct Reader {
    const std::string& in;
    size_t pos = 0;
    bool u32(uint32_t* v) {
        if (in.size() - pos < 4) return false;
        *v = 0;
        for (int i = 0; i < 4; i++) *v |= static_cast<uint32_t>(static_cast<unsigned char>(in[pos + i])) << (8 * i);
        pos += 4;
        return true;
    }
    bool text(std::string* s) {
        uint32_t n;
        if (!u32(&n) || in.size() - pos < n) return false;
        s->assign(in, pos, n);
        pos += n;
        return true;
    }
    bool byte(unsigned char* b) {
        if (pos >= in.size()) return false;
        *b = static_cast<unsigned char>(in[pos++]);
        return true;
    }
};

// The folder, created 0700 when missing; false unless it is a real folder of this user that no
// one else can enter.
bool usableFolder(const std::string& dir) {
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st;
    // lstat does not follow a symbolic link, so a link under this name fails the S_ISDIR test.
    if (::lstat(dir.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

bool fillAddress(const std::string& path, sockaddr_un* addr) {
    std::memset(addr, 0, sizeof *addr);
    addr->sun_family = AF_UNIX;
    // The path must be shorter than sun_path, so that the zeroed array still ends it with a null
    // byte.
    if (path.size() >= sizeof addr->sun_path) return false;
    std::memcpy(addr->sun_path, path.c_str(), path.size());
    return true;
}

// Each wait lasts at most kIoTimeoutMs, counted afresh after a signal. True can also mean an error
// or hang-up, which the next send or recv then reports.
bool waitFor(int fd, short events) {
    pollfd p{fd, events, 0};
    for (;;) {
        int r = ::poll(&p, 1, kIoTimeoutMs);
        if (r < 0 && errno == EINTR) continue;
        return r > 0;
    }
}

bool sendAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a receiver that has closed its end into an EPIPE error rather than a
        // SIGPIPE, which by default ends the process.
        ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            if (!waitFor(fd, POLLOUT)) return false;
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

struct DistributedNotificationCenter::Impl : std::enable_shared_from_this<DistributedNotificationCenter::Impl> {
    struct Observer {
        Token token;
        const void* owner;
        std::string name;
        std::optional<std::string> object;
        Handler handler;
        Delivery delivery;
    };

    std::mutex lock;
    std::vector<Observer> observers;
    Token next = 1;

    std::mutex deliverLock;  // held while a handler runs on the receiving thread
    std::thread receiver;
    std::thread::id receiverId;
    int listenFd = -1;
    int wake[2] = {-1, -1};
    std::string socketPath;

    ~Impl() {
        if (receiver.joinable()) {
            // The byte wakes the poll in receive, which returns on any event on wake[0]. The
            // thread must be joined before the descriptors it uses are closed.
            char c = 0;
            (void)!::write(wake[1], &c, 1);
            receiver.join();
        }
        for (int fd : {listenFd, wake[0], wake[1]})
            if (fd >= 0) ::close(fd);
        if (!socketPath.empty()) ::unlink(socketPath.c_str());
    }

    // Opens this process's socket and starts the receiving thread (lock held).
    bool startListening() {
        if (listenFd >= 0) return true;
        std::string dir = DistributedNotificationCenter::folder();
        if (!usableFolder(dir)) return false;
        static std::atomic<unsigned> counter{0};
        std::string path = dir + "/" + std::to_string(::getpid()) + "." + std::to_string(counter++);
        sockaddr_un addr;
        if (!fillAddress(path, &addr)) return false;
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        ::unlink(path.c_str());
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0 ||
            ::pipe2(wake, O_CLOEXEC) != 0) {
            ::close(fd);
            ::unlink(path.c_str());
            return false;
        }
        listenFd = fd;
        socketPath = path;
        // The thread starts only when listenFd and wake are set, as receive reads both without the
        // lock.
        receiver = std::thread([this] { receive(); });
        receiverId = receiver.get_id();
        return true;
    }

    void receive() {
        for (;;) {
            pollfd p[2] = {{listenFd, POLLIN, 0}, {wake[0], POLLIN, 0}};
            int r = ::poll(p, 2, -1);
            if (r < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (p[1].revents) return;
            if (!(p[0].revents & POLLIN)) continue;
            int conn = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (conn < 0) continue;
            std::string bytes;
            // The end of the stream ends the message, so a connection carries just one, and
            // connections are served in turn.
            if (samePeer(conn) && readMessage(conn, &bytes))
                if (auto note = decode(bytes)) dispatch(*note);
            ::close(conn);
        }
    }

    static bool samePeer(int fd) {
        ucred cred{};
        socklen_t len = sizeof cred;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
        return cred.uid == ::geteuid();
    }

    static bool readMessage(int fd, std::string* out) {
        char buf[4096];
        for (;;) {
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n > 0) {
                out->append(buf, static_cast<size_t>(n));
                if (out->size() > kMaxMessage) return false;
            } else if (n == 0) {
                return true;
            } else if (errno == EINTR) {
                continue;
            } else if (errno == EAGAIN) {
                if (!waitFor(fd, POLLIN)) return false;
            } else {
                return false;
            }
        }
    }

    void dispatch(const DistributedNotification& note) {
        std::vector<Observer> matching;
        {
            // Copies are taken so that handlers run without lock and may add or remove observers
            // themselves. An empty name or an absent object in the observer matches everything.
            std::lock_guard<std::mutex> guard(lock);
            for (const Observer& o : observers)
                if ((o.name.empty() || o.name == note.name) && (!o.object || o.object == note.object))
                    matching.push_back(o);
        }
        for (const Observer& o : matching) {
            if (o.delivery == Delivery::MainQueue) {
                // The task carries a token and a weak pointer rather than the handler, so it
                // neither keeps the centre alive nor calls an observer that was removed before it
                // ran.
                Token token = o.token;
                std::weak_ptr<Impl> weak = weak_from_this();
                MainQueue::async([weak, token, note] {
                    // The observer, or the whole centre, may have gone while the task waited.
                    auto self = weak.lock();
                    if (!self) return;
                    Handler handler;
                    {
                        std::lock_guard<std::mutex> guard(self->lock);
                        for (const Observer& live : self->observers)
                            if (live.token == token) handler = live.handler;
                    }
                    if (handler) handler(note);
                });
            } else {
                // The observer is looked up again under deliverLock. remove erases first and takes
                // deliverLock second, so either this check misses the observer or remove waits
                // until the handler has returned.
                std::lock_guard<std::mutex> delivering(deliverLock);
                bool live = false;
                {
                    std::lock_guard<std::mutex> guard(lock);
                    for (const Observer& l : observers)
                        if (l.token == o.token) live = true;
                }
                if (live) o.handler(note);
            }
        }
    }

    // Once this returns, no receiving-thread handler of a removed observer is running. There are
    // two limits: a call from the receiving thread itself does not wait, since a handler there
    // already holds deliverLock and would deadlock, and main-queue handlers are not waited for, as
    // they do not take deliverLock.
    template <class Pred>
    void remove(Pred pred) {
        {
            std::lock_guard<std::mutex> guard(lock);
            for (auto it = observers.begin(); it != observers.end();) {
                if (pred(*it)) it = observers.erase(it);
                else ++it;
            }
        }
        // Wait for a delivery in progress on the receiving thread, unless this is that thread.
        if (std::this_thread::get_id() != receiverId) {
            std::lock_guard<std::mutex> wait(deliverLock);
        }
    }
};

DistributedNotificationCenter::DistributedNotificationCenter() : m_impl(std::make_shared<Impl>()) {}
DistributedNotificationCenter::~DistributedNotificationCenter() = default;

DistributedNotificationCenter& DistributedNotificationCenter::defaultCenter() {
    // Never deleted, so ~Impl does not run for it and its socket file outlives the process; a
    // later post that is refused there removes it.
    static DistributedNotificationCenter* center = new DistributedNotificationCenter();  // process lifetime
    return *center;
}

std::string DistributedNotificationCenter::folder() {
    return paths::resolve("/tmp/.ulvex-dn-" + std::to_string(::geteuid()));
}

DistributedNotificationCenter::Token DistributedNotificationCenter::addObserver(
    const void* observer, const std::string& name, const std::optional<std::string>& object, Handler handler,
    Delivery delivery) {
    std::lock_guard<std::mutex> guard(m_impl->lock);
    // 0 means that listening could not be started and nothing was registered; real tokens start at
    // 1.
    if (!m_impl->startListening()) return 0;
    Token token = m_impl->next++;
    m_impl->observers.push_back({token, observer, name, object, std::move(handler), delivery});
    return token;
}

void DistributedNotificationCenter::removeObserver(Token token) {
    m_impl->remove([token](const Impl::Observer& o) { return o.token == token; });
}

void DistributedNotificationCenter::removeObserver(const void* observer) {
    m_impl->remove([observer](const Impl::Observer& o) { return o.owner == observer; });
}

// True says only that the folder was usable and the message not too large. A receiver that cannot
// be reached is skipped without changing the result.
bool DistributedNotificationCenter::post(const DistributedNotification& note) {
    std::string dir = folder();
    if (!usableFolder(dir)) return false;
    std::string bytes = encode(note);
    if (bytes.size() > kMaxMessage) return false;
    std::vector<std::string> sockets;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d))
            if (e->d_name[0] != '.') sockets.push_back(dir + "/" + e->d_name);
        ::closedir(d);
    }
    for (const std::string& path : sockets) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid()) continue;
        sockaddr_un addr;
        if (!fillAddress(path, &addr)) continue;
        // Non-blocking, so that a receiver that has stopped reading makes sendAll give up after
        // kIoTimeoutMs without progress instead of blocking the poster.
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) continue;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            sendAll(fd, bytes);
        } else if (errno == ECONNREFUSED) {
            ::unlink(path.c_str());  // its process has ended
        }
        ::close(fd);
    }
    return true;
}

// The layout is the magic, the name, a byte telling whether an object follows, the object if so,
// the pair count, then keys and values; each text has a 4-byte length in front. A name "hi"
// without object or pairs takes 4 + 4 + 2 + 1 + 4 = 15 bytes.
std::string DistributedNotificationCenter::encode(const DistributedNotification& note) {
    std::string out(kMagic, 4);
    putText(out, note.name);
    out += static_cast<char>(note.object ? 1 : 0);
    if (note.object) putText(out, *note.object);
    putU32(out, static_cast<uint32_t>(note.userInfo.size()));
    for (const auto& [k, v] : note.userInfo) {
        putText(out, k);
        putText(out, v);
    }
    return out;
}

std::optional<DistributedNotification> DistributedNotificationCenter::decode(const std::string& bytes) {
    if (bytes.size() < 4 || bytes.compare(0, 4, kMagic) != 0) return std::nullopt;
    Reader r{bytes, 4};
    DistributedNotification note;
    unsigned char hasObject;
    if (!r.text(&note.name) || !r.byte(&hasObject) || hasObject > 1) return std::nullopt;
    if (hasObject) {
        std::string object;
        if (!r.text(&object)) return std::nullopt;
        note.object = object;
    }
    uint32_t count;
    // A pair takes at least 8 bytes, so a count above the message size cannot be true and is
    // refused before the loop.
    if (!r.u32(&count) || count > bytes.size()) return std::nullopt;
    for (uint32_t i = 0; i < count; i++) {
        std::string k, v;
        if (!r.text(&k) || !r.text(&v)) return std::nullopt;
        // A key sent twice is malformed: which value would win is the receiver's guess.
        if (!note.userInfo.emplace(std::move(k), std::move(v)).second) return std::nullopt;
    }
    // Leftover bytes make the whole message invalid: the fields must use it up exactly.
    if (r.pos != bytes.size()) return std::nullopt;
    return note;
}

}  // namespace ui
}  // namespace ulvex
