// Shared set-up of the token tests: one private root for the program with the PIN pad library
// installed into it, and a card served on a slot's socket.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "Card.h"
#include "KeyPeer.h"

namespace tokentest {

// The socket path of a slot, as the token library builds it.
std::string SlotPath(unsigned int slot);

// The card on a slot's socket; the monitor's own 11 11 commands (login flags, cache) are
// answered here as the monitor answers them.
class CardPeer {
public:
    explicit CardPeer(unsigned int slot, keysim::CardConfig config = {});
    keysim::Card& card() { return m_card; }
    KeyPeer& peer() { return *m_peer; }
    uint32_t loginFlags() const { return m_flags; }

private:
    keysim::Card m_card;
    uint32_t m_flags = 0;
    std::unique_ptr<KeyPeer> m_peer;
};

}  // namespace tokentest
