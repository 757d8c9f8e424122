// The messages that the PIN dialogs show for the rule codes: their localisation keys and texts.
#pragma once
#include <string>

#include "language/HVRLocalized.h"

// The key of code's message ("PAD_INPUT_PIN_LESS_8" for 3 ... "PAD_INPUT_PIN_COMMON" for 9), or
// NULL for a code without a message (1, the accepted PIN, and every code outside 3 to 9).
const char* PinRuleMessageKey(int code);

// The message of code in the language lang (an LCID text such as "2052"), as the localisation
// framework gives it; "" for a code without a message.
std::string PinRuleMessage(int code, const HVRText& lang);
