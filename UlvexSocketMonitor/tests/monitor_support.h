// Test helpers: the monitor program as a child process under the test's root, and a control client.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace montest {

using Bytes = std::vector<uint8_t>;

// The monitor program of this build.
std::string monitorProgram();

// Starts the monitor with extra environment variables; stop() (or the destructor) ends it.
class MonitorProcess {
public:
    explicit MonitorProcess(std::map<std::string, std::string> env = {}, const std::string& program = monitorProgram());
    ~MonitorProcess();
    MonitorProcess(const MonitorProcess&) = delete;
    MonitorProcess& operator=(const MonitorProcess&) = delete;

    pid_t pid() const { return m_pid; }
    // Waits until the socket file accepts connections: false after the time-out or if it exited.
    bool waitReady(const std::string& socketPath, int timeoutMs = 10000);
    // Waits for the process to exit: its status (-1 after the time-out, which kills it).
    int waitExit(int timeoutMs = 10000);
    void stop();

private:
    pid_t m_pid = -1;
};

// One control connection.
class Control {
public:
    explicit Control(const std::string& socketPath);
    ~Control();
    bool connected() const { return m_fd >= 0; }
    void send(const Bytes& frame);
    // The next bytes within timeoutMs (one read); empty when nothing came.
    Bytes read(int timeoutMs = 3000);
    // Reads exactly n bytes within timeoutMs; fewer when the time ran out.
    Bytes readN(size_t n, int timeoutMs = 3000);
    void close();

private:
    int m_fd = -1;
};

Bytes request(uint8_t type, const Bytes& payload = {});
Bytes eventRequest(uint32_t filter, uint8_t mode, uint32_t offset);
Bytes appendRequest(uint32_t type, uint32_t slot = 0);
// The event fields of a type-5 frame of 337 bytes: type, offset, slot; all 0xFFFFFFFF when it is not one.
struct Event {
    uint32_t type, offset, slot;
};
Event parseEvent(const Bytes& frame);

}  // namespace montest
