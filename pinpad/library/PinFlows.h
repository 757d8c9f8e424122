// The four PIN operations of Pinpad_Indicator: verify, change, initialise and set the first PIN.
#pragma once
#include <cstdint>

#include "pinpad/PadParam.h"

namespace pinpad {

// Each runs its dialogs, hands what was typed to the callback, re-prompts while the callback
// reports a wrong PIN with tries left, and leaves the block's 128 PIN bytes zero on every way out.
uint32_t verifyPinFlow(PadVerifyPinFn fn, tagPADPARAM& param);
uint32_t changePinFlow(PadSetPinFn fn, tagPADPARAM& param);
uint32_t initDevFlow(PadInitDevFn fn, tagPADPARAM& param);
uint32_t setPinFlow(PadSetPinFn fn, tagPADPARAM& param);

// The token library that sets a first PIN inside the verify flow: <install folder>/libJ6Token_VARNO.so.
const char* tokenLibraryName();

}  // namespace pinpad
