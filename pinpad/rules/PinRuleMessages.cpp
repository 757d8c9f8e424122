/*
 * Turns a rule code into a localisation key through a switch, and the key into text through the
 * localisation framework.
 */
#include "rules/PinRuleMessages.h"

#include "rules/CPinStrength.h"

const char* PinRuleMessageKey(int code) {
    switch (code) {
    case PIN_RULE_TOO_SHORT: return "PAD_INPUT_PIN_LESS_8";
    case PIN_RULE_NOT_C_INT: return "PAD_INPUT_PIN_NOT_C_INT";
    case PIN_RULE_ASCENDING: return "PAD_INPUT_PIN_STEP_INT";
    case PIN_RULE_DESCENDING: return "PAD_INPUT_PIN_STEP_C";
    case PIN_RULE_ALL_SAME: return "PAD_INPUT_PIN_SAME_INT";
    case PIN_RULE_SAME_C: return "PAD_INPUT_PIN_SAME_C";
    case PIN_RULE_COMMON: return "PAD_INPUT_PIN_COMMON";
    default: return nullptr;
    }
}

std::string PinRuleMessage(int code, const HVRText& lang) {
    const char* key = PinRuleMessageKey(code);
    // The key is tested first because a std::string must not be built from a null pointer.
    return key ? HVRLocalized::localizedStringForKey(std::string(key), lang) : std::string();
}
