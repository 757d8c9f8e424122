#include "bus/CardBackend.h"

namespace keysim {
namespace bus {

namespace {
CardConfig configOf(const KeySpec& spec) {
    CardConfig c;
    c.serial = spec.serial;
    c.customId = spec.customId;
    c.stateDir = spec.stateDir;
    if (spec.bufferUnits) c.bufferUnits = static_cast<uint8_t>(spec.bufferUnits);
    c.firstPinSet = spec.firstPinSet;
    if (spec.sessionKeyType >= 0) c.sessionKeyType = static_cast<uint8_t>(spec.sessionKeyType);
    if (spec.fontVersion >= 0) c.fontVersion = static_cast<uint8_t>(spec.fontVersion);
    return c;
}
}  // namespace

CardBackend::CardBackend(const KeySpec& spec) : m_card(configOf(spec)) {}

}  // namespace bus
}  // namespace keysim
