/*
 * Counts down the tries left for two PINs and saves all three bytes after each change, so the
 * counts survive a restart. Counters already in the store replace the constructor's maxTries.
 */
#include "PinCounters.h"

#include <stdexcept>

namespace keysim {

PinCounters::PinCounters(const StateStore& store, uint8_t maxTries) : m_store(store), m_max(maxTries) {
    if (maxTries < 1 || maxTries > 15) throw std::invalid_argument("PIN tries must be 1 to 15");
    m_left[User] = m_left[SecurityOfficer] = maxTries;
    std::vector<uint8_t> saved;
    if (m_store.load("PIN_COUNTERS", saved)) {
        // Checked before use: a maximum of 3 with 4 tries left is refused, while 0 left is valid
        // and means blocked.
        if (saved.size() != 3 || saved[0] < 1 || saved[0] > 15 || saved[1] > saved[0] || saved[2] > saved[0])
            throw std::runtime_error("the card's state folder holds damaged PIN counters");
        m_max = saved[0];
        m_left[User] = saved[1];
        m_left[SecurityOfficer] = saved[2];
    } else {
        save();
    }
}

void PinCounters::wrong(Pin pin) {
    if (m_left[pin] > 0) --m_left[pin];
    save();
}

void PinCounters::right(Pin pin) {
    m_left[pin] = m_max;
    save();
}

void PinCounters::save() const { m_store.save("PIN_COUNTERS", {m_max, m_left[User], m_left[SecurityOfficer]}); }

}  // namespace keysim
