// The try counters of the key's two PINs (user and security officer), kept in the state store.
#pragma once
#include <cstdint>

#include "StateStore.h"

namespace keysim {

class PinCounters {
public:
    enum Pin : uint8_t { User = 0, SecurityOfficer = 1 };

    // maxTries: 1 to 15, for a key made now; a kept key keeps its own counters.
    PinCounters(const StateStore& store, uint8_t maxTries);

    uint8_t maxTries() const { return m_max; }
    uint8_t triesLeft(Pin pin) const { return m_left[pin]; }
    bool blocked(Pin pin) const { return m_left[pin] == 0; }
    // A wrong proof: one try fewer (not below 0). A right one: all tries back.
    void wrong(Pin pin);
    void right(Pin pin);

private:
    void save() const;

    const StateStore& m_store;
    uint8_t m_max;
    uint8_t m_left[2];
};

}  // namespace keysim
