/*
 * Sets the starting limits: length unbounded, size zero, every UTF-16 unit allowed.
 */
#include "HVRTextFieldFormatter.h"

#include <climits>

namespace UlvexTools {

HVRTextFieldFormatter::HVRTextFieldFormatter() {
    setMaximumLength(INT_MAX);
    setMaximumSize(0);
    setAllowedRange(0x0000, 0xFFFF);
    setCutMultiByteText(true);
}

}  // namespace UlvexTools
