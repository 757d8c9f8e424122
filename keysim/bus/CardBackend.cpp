/*
 * Turns a plug description into a configured card and makes the device CA that goes into it.
 * startDeviceCa has to run first: the CA it returns is given to the CardBackend constructor, which
 * passes it through configOf into the card.
 */
#include "bus/CardBackend.h"

#include "StateStore.h"
#include "platform/Paths.h"

namespace keysim {
namespace bus {

namespace {
CardConfig configOf(const KeySpec& spec, std::shared_ptr<const DeviceCa> ca) {
    CardConfig c;
    c.deviceCa = std::move(ca);
    c.serial = spec.serial;
    c.customId = spec.customId;
    c.stateDir = spec.stateDir;
    // 0 stands for "not given" here, while the fields below use -1, because 0 is a real value for
    // them (session key type 0 is triple DES).
    if (spec.bufferUnits) c.bufferUnits = static_cast<uint8_t>(spec.bufferUnits);
    c.firstPinSet = spec.firstPinSet;
    if (spec.sessionKeyType >= 0) c.sessionKeyType = static_cast<uint8_t>(spec.sessionKeyType);
    if (spec.fontVersion >= 0) c.fontVersion = static_cast<uint8_t>(spec.fontVersion);
    if (spec.languages >= 0) c.languages = static_cast<uint8_t>(spec.languages);
    return c;
}
}  // namespace

std::string deviceCaPath() { return ulvex::paths::resolve("/tmp/.keysim-device-ca.pem"); }

std::shared_ptr<const DeviceCa> startDeviceCa(const std::string& stateRoot) {
    std::shared_ptr<const DeviceCa> ca = stateRoot.empty() ? DeviceCa::generate() : DeviceCa::kept(stateRoot + "/device-ca");
    const std::string path = deviceCaPath(), pem = ca->certificatePem();
    const size_t slash = path.rfind('/');
    StateStore(path.substr(0, slash)).save(path.substr(slash + 1), Bytes(pem.begin(), pem.end()));
    return ca;
}

CardBackend::CardBackend(const KeySpec& spec, std::shared_ptr<const DeviceCa> ca) : m_card(configOf(spec, std::move(ca))) {}

}  // namespace bus
}  // namespace keysim
