// Run-time binding of the PIN pad library: loaded by its path in the install folder.
#pragma once
#include <string>

#include "pinpad/PadParam.h"

// The block's offsets the token library fills.
static_assert(sizeof(tagPADPARAM) == 226, "PIN pad block size");
static_assert(offsetof(tagPADPARAM, caller0C) == 0x0C, "caller byte");
static_assert(offsetof(tagPADPARAM, flags) == 0x10, "flag word");
static_assert(offsetof(tagPADPARAM, useType) == 0x18, "use type");
static_assert(offsetof(tagPADPARAM, timeoutFlag) == 0x1C, "time-out flag");
static_assert(offsetof(tagPADPARAM, slotId) == 0x21, "slot id");
static_assert(offsetof(tagPADPARAM, pin) == 0x29, "PIN");
static_assert(offsetof(tagPADPARAM, newPin) == 0x69, "new PIN");
static_assert(offsetof(tagPADPARAM, pinNotSet) == 0xAA, "PIN-not-set flag");
static_assert(offsetof(tagPADPARAM, triesLeft) == 0xAB, "tries left");
static_assert(offsetof(tagPADPARAM, signInfo) == 0xC0, "signature information");
static_assert(offsetof(tagPADPARAM, insRecv) == 0xC8, "answer buffer");
static_assert(offsetof(tagPADPARAM, fontMap) == 0xD4, "font map");
static_assert(offsetof(tagPADPARAM, fpkVer) == 0xE0, "font version");

// The entry points as the token library looks them up.
using PinpadConfirmFn = PadConfirmFn;
typedef uint32_t (*Pinpad_CreateKeyEx_t)(uint32_t socket, PinpadConfirmFn fn, void* keyInfo, tagPADPARAM* param,
                                         uint32_t type);
typedef uint32_t (*Pinpad_ShowDialog_t)(uint32_t type, void* param);

// Dialog type requested after the key's own time-out (the library shows nothing for it).
enum : uint32_t { PAD_DLG_KEY_TIMEOUT = 14 };

class CUlvexPinpad {
public:
    CUlvexPinpad();   // loads the library; entries stay null when it or a name is missing
    ~CUlvexPinpad();  // unloads it
    CUlvexPinpad(const CUlvexPinpad&) = delete;
    CUlvexPinpad& operator=(const CUlvexPinpad&) = delete;

    // The PIN pad library's path: <install folder>/libJ6Pinpad_VARNO.so.
    static std::string Path();

    void* m_handle;
    void* m_Pinpad_Indicator;
    Pinpad_CreateKeyEx_t m_Pinpad_CreateKeyEx;
    void* m_Pinpad_VerifyData;
    void* m_Pinpad_Param;
    tagPADPARAM m_param;
};
