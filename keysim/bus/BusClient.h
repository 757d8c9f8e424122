// Client of the simulated bus for the command-line tool and tests: plugs, unplugs and drives keys.
// Every call throws BusClientError when the bus cannot be reached or refuses the request.
#pragma once
#include <string>
#include <vector>

#include "bus/KeyBackend.h"
#include "bus/Protocol.h"
#include "usb/Faults.h"

namespace keysim {
namespace bus {

struct BusClientError : std::runtime_error {
    BusClientError(const std::string& what, int status) : std::runtime_error(what), status(status) {}
    int status;  // the bus's status, or 0 when it could not be reached
};

class BusClient {
public:
    explicit BusClient(std::string path = socketPath());
    ~BusClient();
    BusClient(const BusClient&) = delete;
    BusClient& operator=(const BusClient&) = delete;

    bool ping();  // false when no bus answers (never throws)
    std::vector<KeyInfo> list();
    KeyInfo plug(const KeySpec& spec = {});
    void unplug(uint32_t id);
    void press(uint32_t id);
    // Types a PIN on key id while it waits for one; returns what its next poll answers.
    uint16_t typePin(uint32_t id, const std::string& pin);
    void refuse(uint32_t id);
    void expire(uint32_t id);
    void setButtonPolicy(uint32_t id, ButtonPolicy policy);
    std::vector<LogEntry> log(uint32_t id);
    void clearLog(uint32_t id);
    // Test only, for secrets checks: the host keys and session keys of key id's encrypted sessions
    // since it was plugged (its PIN cryptograms are the data of the PIN commands in log()).
    std::vector<Bytes> sessionSecrets(uint32_t id);
    void armFault(uint32_t id, FaultKind kind, int value = 1);
    unsigned detaches(uint32_t id);
    // For benchmarks: the time key id's card spent answering commands, and the bulk transfers the
    // bus served for it, since it was plugged.
    struct Stats {
        uint64_t cardNanos = 0;
        uint32_t transfers = 0;
    };
    Stats stats(uint32_t id);
    void shutdown();

private:
    Bytes call(const Bytes& request, const char* what);
    void simple(Op op, uint32_t id, const char* what);
    const std::string m_path;
    int m_fd = -1;
};

}  // namespace bus
}  // namespace keysim
