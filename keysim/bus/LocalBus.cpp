/*
 * Runs a bus server inside the calling process, with one device CA for its cards; construction
 * starts serving and destruction stops it.
 */
#include "bus/LocalBus.h"

#include "bus/CardBackend.h"

namespace keysim {
namespace bus {

LocalBus::LocalBus(const std::string& stateRoot)
    : m_server(socketPath(),
               [ca = startDeviceCa(stateRoot)](const KeySpec& spec) { return std::make_shared<CardBackend>(spec, ca); },
               stateRoot) {
    m_server.start();
}

LocalBus::~LocalBus() { stop(); }

void LocalBus::stop() { m_server.stop(); }

}  // namespace bus
}  // namespace keysim
