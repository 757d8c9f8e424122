// The localisation keys of the messages that the PIN dialogs show for the rule codes.
#pragma once

// The key of code's message ("PAD_INPUT_PIN_LESS_8" for 3 ... "PAD_INPUT_PIN_COMMON" for 9), or
// NULL for a code without a message (1, the accepted PIN, and every code outside 3 to 9).
const char* PinRuleMessageKey(int code);
