// The rules a new PIN must pass before the change and initialise dialogs accept it.
#pragma once

#include "rules/CBYTEList.h"

// Rule codes of GetStrength. The dialogs refuse every code from 3 to 9 and accept any other.
enum PinRuleCode : int {
    PIN_RULE_OK = 1,
    PIN_RULE_TOO_SHORT = 3,
    PIN_RULE_NOT_C_INT = 4,  // has a message, never produced by the rules
    PIN_RULE_ASCENDING = 5,
    PIN_RULE_DESCENDING = 6,
    PIN_RULE_ALL_SAME = 7,
    PIN_RULE_SAME_C = 8,  // has a message, never produced by the rules
    PIN_RULE_COMMON = 9,
};

class CPinStrength {
public:
    enum { kMinLength = 6 };

    // The first rule the PIN breaks, checked in this order: fewer than 6 bytes (3), all bytes
    // equal (7), each byte the previous plus 1 (5) or minus 1 (6), an entry of the common-PIN
    // list (9); 1 when it breaks none.
    static int GetStrength(CBYTEList& list);

    // True for the codes on which a dialog refuses the PIN.
    static bool IsRefused(int code) { return code >= 3 && code <= 9; }
};
