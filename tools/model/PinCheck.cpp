/*
 * Translates three PIN pad results into the tools app's codes and lets the others through.
 */
#include "PinCheck.h"

#include "pinpad/PadParam.h"

namespace UlvexTools {

uint32_t MapPinpadResult(uint32_t result) {
    switch (result) {
    case PAD_E_CANCEL: return TOOLS_PIN_CANCELED;
    case PAD_E_REMOVED: return TOOLS_PIN_REMOVED;
    case PAD_E_TIMEOUT: return TOOLS_PIN_TIMEOUT;
    default: return result;
    }
}

}  // namespace UlvexTools
