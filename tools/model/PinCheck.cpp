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

uint32_t LcidOfKeyLanguage(uint32_t index) {
    static const uint32_t kLcid[] = {2052, 1033, 1028};
    return index < 3 ? kLcid[index] : 1033;
}

}  // namespace UlvexTools
