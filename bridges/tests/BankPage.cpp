/*
 * Plays the bank for a browser test: a small HTTP server on a loopback port and a launcher for
 * headless chromium. The constructor starts one accepting thread, which gives each connection a
 * thread of its own. The page fetches its text, posts certificate requests to /issue for the
 * stack's test CA to answer, and finally posts its results to /result. That last body is the
 * hand-over point: a connection thread stores it under the mutex, and run(), asleep on the
 * condition variable, wakes, ends the browser and parses it.
 */
#include "BankPage.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <dirent.h>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "Spawn.h"
#include "Stack.h"
#include "TestRoot.h"

namespace banktest {

const char kSignText[] =
    "付款 100.00 元 收款人 张三 账号 6222 0000 1111 2222"
    "<list name=\"_tavo_key_display\"><row>付款 100.00 元</row><row>收款人 张三</row></list>";

namespace {

// EVP_EncodeBlock writes four characters for each three bytes begun, then a NUL, hence the extra
// byte that the resize drops. Five bytes give a buffer of 4 * 2 + 1 = 9 and a text of 8.
std::string base64(const std::vector<unsigned char>& der) {
    std::string out(4 * ((der.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]), der.data(), static_cast<int>(der.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

// Line breaks and blanks go first because EVP_DecodeBlock wants unbroken groups of four. It counts
// padding as decoded zero bytes, so the trailing '=' are subtracted: "QUI=" decodes to n = 3, pad
// = 1, leaving the two bytes "AB". Text it rejects gives an empty vector.
std::vector<unsigned char> unbase64(std::string text) {
    std::string clean;
    for (char c : text)
        if (c != '\n' && c != '\r' && c != ' ') clean += c;
    std::vector<unsigned char> out(clean.size() / 4 * 3 + 3);
    const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(clean.data()), static_cast<int>(clean.size()));
    if (n < 0) return {};
    size_t pad = 0;
    while (pad < clean.size() && clean[clean.size() - 1 - pad] == '=') ++pad;
    out.resize(static_cast<size_t>(n) - pad);
    return out;
}

}  // namespace

struct BankPage::Impl {
    ulvex::test::Stack& stack;
    int listenFd = -1;
    int port = 0;
    std::thread server;
    // Read by the accepting thread without the mutex, so it has to be atomic.
    std::atomic<bool> stopping{false};
    std::mutex mutex;
    std::condition_variable arrived;
    // Guarded by mutex. Empty means that nothing has arrived yet, which is what run() waits on.
    std::string result;
    long serial = 1000;

    explicit Impl(ulvex::test::Stack& s) : stack(s) {}

    // A certificate for the public key of a Base64 PKCS #10 request, CN the request's own.
    std::string issue(const std::string& requestText) {
        const std::vector<unsigned char> der = unbase64(requestText);
        // d2i_X509_REQ advances the pointer it is given, so it gets a copy.
        const unsigned char* p = der.data();
        X509_REQ* req = d2i_X509_REQ(nullptr, &p, static_cast<long>(der.size()));
        // An unreadable request yields an empty body with status 200; the page sees an empty
        // certificate, not an HTTP error.
        if (!req) return "";
        char cn[256] = {};
        X509_NAME_get_text_by_NID(X509_REQ_get_subject_name(req), NID_commonName, cn, sizeof cn);
        std::string cert;
        // get0 lends the key, which still belongs to req: it is not freed here, and req must
        // outlive its use. The serial is raised first, so the first certificate gets 1001.
        if (EVP_PKEY* key = X509_REQ_get0_pubkey(req)) cert = base64(stack.ca().issue(key, cn, ++serial));
        X509_REQ_free(req);
        return cert;
    }

    void answer(int fd, const std::string& type, const std::string& body, int status = 200) {
        const std::string head = "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Not Found") +
                                 "\r\nContent-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) +
                                 "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
        const std::string all = head + body;
        size_t done = 0;
        // send may take just part of the data, so the loop goes on from what was accepted.
        // MSG_NOSIGNAL turns a connection closed by the browser into an error return instead of a
        // SIGPIPE that would end the test process.
        while (done < all.size()) {
            const ssize_t n = ::send(fd, all.data() + done, all.size() - done, MSG_NOSIGNAL);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
    }

    // Collects one request, then routes it by method and path. The caller closes fd, so the early
    // returns need no cleanup.
    void serve(int fd) {
        std::string in;
        char buf[8192];
        size_t headEnd = std::string::npos;
        size_t length = 0;
        while (true) {
            if (headEnd == std::string::npos) {
                headEnd = in.find("\r\n\r\n");
                if (headEnd != std::string::npos) {
                    const size_t cl = in.find("Content-Length:");
                    // The position check keeps the same words inside a body from being read as the
                    // header. Without the header length stays 0, and a GET is complete at its
                    // blank line.
                    if (cl != std::string::npos && cl < headEnd) length = std::stoul(in.substr(cl + 15));
                }
            }
            // The 4 is the blank-line separator: with headEnd 120 and a length of 30, reading goes
            // on until 154 bytes are in.
            if (headEnd != std::string::npos && in.size() >= headEnd + 4 + length) break;
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) return;
            in.append(buf, static_cast<size_t>(n));
        }
        const std::string line = in.substr(0, in.find("\r\n"));
        const std::string method = line.substr(0, line.find(' '));
        std::string path = line.substr(method.size() + 1);
        path = path.substr(0, path.find(' '));
        path = path.substr(0, path.find('?'));
        const std::string body = in.substr(headEnd + 4, length);
        if (method == "POST" && path == "/issue") return answer(fd, "text/plain", issue(body));
        if (method == "POST" && path == "/result") {
            // The reply goes out before the result is published, because run() ends the browser as
            // soon as it sees one.
            answer(fd, "text/plain", "ok");
            std::lock_guard<std::mutex> guard(mutex);
            result = body;
            arrived.notify_all();
            return;
        }
        if (method == "GET" && path == "/text") return answer(fd, "text/plain; charset=utf-8", kSignText);
        // Exact names, compared after the query was cut off, limit what can be read from the pages
        // folder to these two files.
        if (method == "GET" && (path == "/bank.html" || path == "/other.html")) {
            const std::string page = ulvex::test::readFile(std::string(BANK_PAGES_DIR) + path);
            return answer(fd, "text/html; charset=utf-8", page);
        }
        answer(fd, "text/plain", "", 404);
    }

    void loop() {
        while (!stopping) {
            pollfd p{listenFd, POLLIN, 0};
            // The 100 ms timeout lets the loop look at stopping again even when no browser
            // connects.
            if (::poll(&p, 1, 100) <= 0) continue;
            const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            // A connection that sends nothing blocks its own thread in recv, while others are
            // still accepted.
            std::thread([this, fd] {
                serve(fd);
                ::close(fd);
            }).detach();
        }
    }
};

// The port is left 0, so the kernel picks a free one and getsockname reads it back; tests running
// side by side do not collide. The thread starts last, when the socket and port are set.
BankPage::BankPage(ulvex::test::Stack& stack) : m_impl(new Impl(stack)) {
    m_impl->listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (m_impl->listenFd < 0 || ::bind(m_impl->listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(m_impl->listenFd, 16) != 0 ||
        ::getsockname(m_impl->listenFd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error("the bank's web server cannot listen on 127.0.0.1");
    m_impl->port = ntohs(addr.sin_port);
    m_impl->server = std::thread([this] { m_impl->loop(); });
}

BankPage::~BankPage() {
    // The flag must be set before the join or the loop would not end, and the socket is closed
    // after it because the loop still polls it.
    m_impl->stopping = true;
    m_impl->server.join();
    ::close(m_impl->listenFd);
}

std::string BankPage::origin() const { return "http://127.0.0.1:" + std::to_string(m_impl->port); }

nlohmann::json BankPage::run(const std::string& page, int timeoutMs) {
    const std::string root = m_impl->stack.root().path();
    const std::string profile = root + "/browser";
    ulvex::test::makeDirs(profile + "/NativeMessagingHosts");
    // The installed native-host manifest, where this browser profile looks for it.
    const std::string hosts = root + "/etc/chromium/native-messaging-hosts";
    if (DIR* d = ::opendir(hosts.c_str())) {
        while (dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            // The length test passes over a file named just ".json", which has no host name.
            if (name.size() > 5 && name.compare(name.size() - 5, 5, ".json") == 0)
                ulvex::test::writeFile(profile + "/NativeMessagingHosts/" + name, ulvex::test::readFile(hosts + "/" + name));
        }
        ::closedir(d);
    }
    const std::string extension =
        root + "/Applications/VARNO_Halvinor_Sign.app/Contents/PlugIns/HVRVARNOAppExtension.appex/Contents/Resources";
    std::vector<std::string> args = {"chromium", "--headless=new", "--user-data-dir=" + profile,
                                     "--load-extension=" + extension, "--disable-gpu", "--no-first-run",
                                     "--no-default-browser-check", "--disable-background-networking",
                                     origin() + "/" + page};
    // Chromium refuses to run as root with its sandbox on. Position 1 keeps the program name
    // first.
    if (::geteuid() == 0) args.insert(args.begin() + 1, "--no-sandbox");
    std::vector<char*> argv;
    // The pointers lead into the strings of args, which must not change from here until the spawn.
    for (auto& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    {
        std::lock_guard<std::mutex> guard(m_impl->mutex);
        // Cleared before the browser starts, so that an earlier run's result is not taken for this
        // one's.
        m_impl->result.clear();
    }
    const std::string log = root + "/browser.log";
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // The test's own output is redirected just for the spawn and then restored from these copies.
    const int savedErr = ::dup(STDERR_FILENO), savedOut = ::dup(STDOUT_FILENO);
    ::dup2(out, STDERR_FILENO);  // the browser's chatter goes to its log, the children inherit it
    ::dup2(out, STDOUT_FILENO);
    const pid_t browser = ulvex::test::spawnTied(BANK_CHROMIUM, argv.data());
    ::dup2(savedErr, STDERR_FILENO);
    ::dup2(savedOut, STDOUT_FILENO);
    ::close(savedErr);
    ::close(savedOut);
    ::close(out);
    if (browser < 0) throw std::runtime_error("chromium did not start");

    std::string result;
    {
        std::unique_lock<std::mutex> lock(m_impl->mutex);
        // The predicate covers a result that came before the wait began, as well as spurious
        // wakeups.
        m_impl->arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return !m_impl->result.empty(); });
        result = m_impl->result;
    }
    ::kill(browser, SIGTERM);
    int status = 0;
    // Allows up to 250 * 20 ms = 5 s for an orderly exit.
    for (int i = 0; i < 250 && ::waitpid(browser, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // If the loop already reaped the browser, this call returns -1, not 0, so SIGKILL goes just to
    // one still running.
    if (::waitpid(browser, &status, WNOHANG) == 0) {
        ::kill(browser, SIGKILL);
        ::waitpid(browser, &status, 0);
    }
    if (result.empty()) {
        std::string tail = ulvex::test::readFile(log);
        if (tail.size() > 4000) tail = tail.substr(tail.size() - 4000);
        throw std::runtime_error("the page posted no result within " + std::to_string(timeoutMs) +
                                 " ms; the browser's log ends:\n" + tail);
    }
    return nlohmann::json::parse(result);
}

// F_GETLK asks whether a write lock on the whole file could be placed; the kernel fills fl with a
// conflicting lock and its owner, or sets F_UNLCK. A missing file or a link gives -1. Do not call
// this from the process that holds the lock: its own lock is not reported, and closing fd would
// release it.
pid_t lockHolder(const std::string& lockPath) {
    const int fd = ::open(lockPath.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct flock fl = {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    const int rv = ::fcntl(fd, F_GETLK, &fl);
    ::close(fd);
    return rv == 0 && fl.l_type != F_UNLCK ? fl.l_pid : -1;
}

}  // namespace banktest
