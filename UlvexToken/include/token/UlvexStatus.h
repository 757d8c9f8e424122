// Status codes that the token library's key commands return or throw.
#pragma once
#include <cstdint>

namespace Ulvex {

enum : uint32_t {
    ULVEX_OK = 0,
    ULVEX_SW_BASE = 0xE0E00000,        // | the key's status word
    ULVEX_SW_PIN_RETRY = 0xE0E063C0,   // + tries left
    ULVEX_SW_PIN_BLOCKED = 0xE0E06983,
    ULVEX_SW_SECURITY = 0xE0E06982,    // security status not satisfied: no login
    ULVEX_E_BADARG = 0xE0110001,
    ULVEX_E_NOTFOUND = 0xE0110002,
    ULVEX_E_NOTSUPPORTED = 0xE0110003,
    ULVEX_E_NOROOM = 0xE0110004,
    ULVEX_E_NOSOPIN = 0xE0110005,
    ULVEX_E_TIMEOUT = 0xE011000F,
    ULVEX_E_PIN_WRONG = 0xE0110010,    // + tries left; itself: blocked
    ULVEX_E_NOEVENT = 0xE0110062,
    ULVEX_E_PEER_REFUSED = 0xE0110070, // the monitor does not serve this user (its error reply)
    ULVEX_E_BUSY = 0xE0110071,         // the monitor is over a connection limit or the key's socket stayed taken
    ULVEX_KEY_CANCEL = 0xE011F001,     // a confirmation callback's answer: refused on the key
    ULVEX_KEY_TIMEOUT = 0xE011F002,    // a confirmation callback's answer: the key's time-out
    ULVEX_E_FAIL = 0xE011FFFF,
    ULVEX_E_NODEVICE = 0x8010002E,
    ULVEX_E_CANCELLED = 0xFFFFFF9C,    // -100
    ULVEX_WAIT_BUTTON = 0xA0112002,    // a confirmation callback's answer: keep waiting
    ULVEX_KEY_LOST = 0xA0120008,       // a confirmation callback's answer: the key is gone
};

// The status code of a key's status word.
inline uint32_t SwStatus(uint32_t sw) { return ULVEX_SW_BASE | (sw & 0xFFFF); }

}  // namespace Ulvex
