// The user-PIN check of the tools app: its result codes and the dialog's language.
#pragma once
#include <cstdint>

namespace UlvexTools {

// Results of the tools app's PIN check besides 0 and the PIN pad's own codes.
enum : uint32_t { TOOLS_PIN_CANCELED = 22, TOOLS_PIN_REMOVED = 15, TOOLS_PIN_TIMEOUT = 16 };

// The PIN pad's result as the tools app reports it: cancelled 22, key removed 15, dialog
// time-out 16; every other value unchanged (a wrong PIN stays 0xE0110010 + tries left).
uint32_t MapPinpadResult(uint32_t result);

}  // namespace UlvexTools
