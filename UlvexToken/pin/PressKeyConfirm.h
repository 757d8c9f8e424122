// The plain button confirmation through the PIN pad library, and its poll callback.
#pragma once
#include <cstdint>

#include "DevConfig.h"

// Use types of the plain confirmation.
enum : unsigned {
    ULVEX_CONFIRM_VERIFYPIN = 4,
    ULVEX_CONFIRM_CHANGEPIN = 5,
    ULVEX_CONFIRM_DELETEKEY = 10,
    ULVEX_CONFIRM_INITDEV = 11,
    ULVEX_CONFIRM_SETPIN = 12,
    // The key waits for a PIN typed on it.
    ULVEX_HIP_VERIFY = 0x100010,
    ULVEX_HIP_OLDPIN = 0x100020,
    ULVEX_HIP_NEWPIN = 0x100040,
    ULVEX_HIP_FIRSTPIN = 0x100080,
};

// Waits for the key's button on the caller's open connection: 0 when pressed, else 0x8010002E
// (key or monitor gone), 0xFFFFFF9C (refused), 0xE011000F (time-out), 0xE0E0xxxx or 0xE011FFFF.
// After any answer but a press or a lost key the key is reset with FD 09 1B 00 00.
uint32_t _PressKeyConfirm(unsigned int slot, unsigned int socket, _S_DEV_CONFIG* config, unsigned int useType,
                          unsigned int triesLeft);

// The same wait for a PIN typed on the key (use types 0x1000xx).
uint32_t _WaitKeyPin(unsigned int slot, unsigned int socket, _S_DEV_CONFIG* config, unsigned int useType);

// The callback answer for the key's status word to a button poll (FD 00 00 00 00 or its like):
// 0 decided, ULVEX_WAIT_BUTTON, ULVEX_KEY_CANCEL, ULVEX_KEY_TIMEOUT, ULVEX_KEY_LOST (sw < 0) or
// ULVEX_E_FAIL. A PIN counted on the key (63Cn) counts as decided; with pinOutcome its last try
// (6983) too.
uint32_t MapKeyPoll(long sw, bool pinOutcome);

// The result of a confirmation for the PIN pad's answer: 0 pressed, else the errors listed at
// _PressKeyConfirm; every answer but a press or a lost key resets the key's wait (FD 09 1B 00 00)
// once on the given socket.
uint32_t MapConfirmAnswer(unsigned int socket, uint32_t answer);

// The PIN pad's poll callback: runs inside the PIN pad's dialog loop, so it lets no exception out.
extern "C" uint32_t X_CoordinateButs(uint32_t socket, unsigned char* question, uint32_t length);
