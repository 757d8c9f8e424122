#include "bus/CardBackend.h"

namespace keysim {
namespace bus {

namespace {
CardConfig configOf(const KeySpec& spec) {
    CardConfig c;
    c.serial = spec.serial;
    c.customId = spec.customId;
    c.stateDir = spec.stateDir;
    return c;
}
}  // namespace

CardBackend::CardBackend(const KeySpec& spec) : m_card(configOf(spec)) {}

}  // namespace bus
}  // namespace keysim
