#include "SignErrors.h"

long X_ToKenErrToQELB(uint32_t status) {
    switch (status) {
        case 0x8010002E: return GM_E_NOKEY;
        case 0xE0110001: return GM_E_PARAM;
        case 0xE0110002: return GM_E_READ;
        case 0xE011000F: return GM_E_TIMEOUT;
        case 0xE0110010: return GM_E_LOCKED;
        case 0xFFFFFF9C: return GM_E_CANCELED;
        case 0xE0110070: case 0xE0110071: return GM_E_OTHER;  // refused or busy: the key is still there
        default: break;
    }
    if (status >= 0xE0110011 && status <= 0xE0110015) return GM_E_PIN_WRONG - long(status - 0xE0110010);
    return GM_E_OTHER;
}
