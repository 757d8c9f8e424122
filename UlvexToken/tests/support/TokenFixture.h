// Shared set-up of the token tests: one private root for the program with the PIN pad library
// installed into it, a card served on a slot's socket, and a watch on the library's confirmation.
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

// Watches the PIN pad library's plain confirmation ("Confirm") during the next call that shows
// it: records its title, and closes it at once when asked (before its first poll when the poll
// interval is long). Create it on the test's main thread, right before the call.
class ConfirmWatch {
public:
    explicit ConfirmWatch(bool closeAtOnce = false);
    ~ConfirmWatch();
    ConfirmWatch(const ConfirmWatch&) = delete;
    ConfirmWatch& operator=(const ConfirmWatch&) = delete;
    bool shown() const { return m_shown; }
    const std::string& title() const { return m_title; }
    // The window's title for a use type whose text has this key, in the library's default
    // language; nullptr: the plain title of a use type without a text.
    static std::string TitleFor(const char* textKey);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    bool m_shown = false;
    std::string m_title;
};

}  // namespace tokentest
