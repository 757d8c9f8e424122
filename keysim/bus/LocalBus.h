// The simulated bus served inside this process with real cards, for the tests of programs that
// reach keys through the libusb stand-in: under a private root (tests/support/TestRoot.h) it is
// the same bus ulvex-keysim starts, without a second process.
#pragma once
#include <memory>
#include <string>

#include "bus/BusClient.h"
#include "bus/BusServer.h"

namespace keysim {
namespace bus {

class LocalBus {
public:
    // Serves socketPath() of the current root; keys keep their state under stateRoot when given.
    explicit LocalBus(const std::string& stateRoot = "");
    ~LocalBus();
    LocalBus(const LocalBus&) = delete;
    LocalBus& operator=(const LocalBus&) = delete;

    BusClient& client() { return m_client; }
    void stop();

private:
    BusServer m_server;
    BusClient m_client;
};

}  // namespace bus
}  // namespace keysim
