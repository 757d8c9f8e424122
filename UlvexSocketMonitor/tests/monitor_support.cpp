/*
 * Drives a monitor child process and its control socket for the tests. A test constructs the
 * process object, polls waitReady until the socket accepts a connection, then opens control
 * connections and exchanges frames made by the request builders. Waits are bounded by deadlines on
 * the steady clock, so clock changes can't stretch them. The process id and the descriptor both
 * use values below their valid range for "none", which lets stop and close run repeatedly.
 */
#include "monitor_support.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "Spawn.h"
#include "monitor/ControlProtocol.h"

extern char** environ;

namespace montest {

namespace {
using clock = std::chrono::steady_clock;
// Clamped at 0 because poll takes a negative time-out as "wait without limit".
int msLeft(clock::time_point until) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}
int connectTo(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    // Copying one byte less than the zeroed array holds keeps the path terminated; a longer path
    // is cut.
    std::strncpy(sa.sun_path, path.c_str(), sizeof sa.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}
}  // namespace

std::string monitorProgram() { return MONITOR_PROGRAM; }

MonitorProcess::MonitorProcess(std::map<std::string, std::string> env, const std::string& program) {
    std::vector<std::string> vars;
    for (char** e = environ; *e; ++e) {
        const std::string v(*e);
        // An inherited variable that env also names is left out, so the child doesn't get two
        // values for it.
        if (!env.count(v.substr(0, v.find('=')))) vars.push_back(v);
    }
    for (const auto& kv : env) vars.push_back(kv.first + "=" + kv.second);
    std::vector<char*> envp;
    // These pointers refer to the strings inside vars, so vars must be complete by now and outlive
    // the spawn call.
    for (auto& v : vars) envp.push_back(const_cast<char*>(v.c_str()));
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    m_pid = ulvex::test::spawnTied(program.c_str(), argv, envp.data());
}

MonitorProcess::~MonitorProcess() { stop(); }

bool MonitorProcess::waitReady(const std::string& socketPath, int timeoutMs) {
    const auto until = clock::now() + std::chrono::milliseconds(timeoutMs);
    while (clock::now() < until) {
        int status = 0;
        // A successful waitpid reaps the child, so the id is cleared at once: stop would otherwise
        // signal a number the system may have given to another process.
        if (m_pid <= 0 || waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            return false;
        }
        // Connecting is the test, since a stale file at the path would pass a mere existence
        // check.
        const int fd = connectTo(socketPath);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

int MonitorProcess::waitExit(int timeoutMs) {
    const auto until = clock::now() + std::chrono::milliseconds(timeoutMs);
    while (m_pid > 0) {
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            // Death by signal is reported as 128 plus its number, so SIGTERM (15) gives 143.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (clock::now() >= until) {
            stop();
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

void MonitorProcess::stop() {
    if (m_pid <= 0) return;
    kill(m_pid, SIGTERM);
    int status = 0;
    const auto until = clock::now() + std::chrono::seconds(5);
    // Zero means the child still runs. After five seconds SIGKILL ends it, and the blocking
    // waitpid then collects it so no zombie stays.
    while (waitpid(m_pid, &status, WNOHANG) == 0) {
        if (clock::now() >= until) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    m_pid = -1;
}

Control::Control(const std::string& socketPath) : m_fd(connectTo(socketPath)) {}
Control::~Control() { close(); }

void Control::close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

void Control::send(const Bytes& frame) {
    // MSG_NOSIGNAL turns writing to a closed peer into an error instead of a SIGPIPE that would
    // end the test program.
    if (m_fd >= 0) (void)::send(m_fd, frame.data(), frame.size(), MSG_NOSIGNAL);
}

Bytes Control::read(int timeoutMs) {
    pollfd p{m_fd, POLLIN, 0};
    // End of stream and errors also give an empty result, like a time-out.
    if (m_fd < 0 || ::poll(&p, 1, timeoutMs) != 1) return {};
    uint8_t buffer[4096];
    const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
    return n > 0 ? Bytes(buffer, buffer + n) : Bytes{};
}

Bytes Control::readN(size_t n, int timeoutMs) {
    const auto until = clock::now() + std::chrono::milliseconds(timeoutMs);
    Bytes out;
    while (out.size() < n) {
        pollfd p{m_fd, POLLIN, 0};
        if (m_fd < 0 || ::poll(&p, 1, msLeft(until)) != 1) break;
        uint8_t buffer[4096];
        // Capped at the bytes still wanted, so the start of a following frame stays in the socket
        // for the next read.
        const ssize_t got = ::read(m_fd, buffer, std::min(sizeof buffer, n - out.size()));
        if (got <= 0) break;
        out.insert(out.end(), buffer, buffer + got);
    }
    return out;
}

Bytes request(uint8_t type, const Bytes& payload) { return monitor::BuildRequest(type, payload.data(), payload.size()); }

Bytes eventRequest(uint32_t filter, uint8_t mode, uint32_t offset) {
    // Both numbers go high byte first: offset 64001 becomes 00 00 FA 01.
    return request(4, {uint8_t(filter >> 24), uint8_t(filter >> 16), uint8_t(filter >> 8), uint8_t(filter), mode,
                       uint8_t(offset >> 24), uint8_t(offset >> 16), uint8_t(offset >> 8), uint8_t(offset)});
}

Bytes appendRequest(uint32_t type, uint32_t slot) {
    Bytes rec(332, 0);
    // Unlike the request fields above, record fields are copied in host byte order.
    std::memcpy(rec.data(), &type, 4);
    std::memcpy(rec.data() + 12, &slot, 4);
    return request(6, rec);
}

Event parseEvent(const Bytes& frame) {
    Event e{0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
    // Bytes 1 and 2 hold the length 0x014E = 334: the 332-byte record plus two status bytes. With
    // the three header bytes that makes 337.
    if (frame.size() != 337 || frame[0] != 5 || frame[1] != 0x01 || frame[2] != 0x4E || frame[335] != 0x90 ||
        frame[336] != 0)
        return e;
    std::memcpy(&e.type, frame.data() + 3, 4);
    std::memcpy(&e.offset, frame.data() + 11, 4);
    std::memcpy(&e.slot, frame.data() + 15, 4);
    return e;
}

}  // namespace montest
