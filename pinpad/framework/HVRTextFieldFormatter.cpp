/*
 * Starts without a practical length limit and admits characters 0x20 to 0x7E.
 */
#include "HVRTextFieldFormatter.h"

#include <climits>

HVRTextFieldFormatter::HVRTextFieldFormatter() {
    setMaximumLength(INT_MAX);
    setMaximumSize(INT_MAX);
    setAllowedRange(0x20, 0x7E);
}
