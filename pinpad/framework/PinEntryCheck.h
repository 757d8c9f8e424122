// The checks that the change and initialise dialogs share: length range, equality, PIN rules.
#pragma once
#include <QString>

// True when text has between minLen and maxLen characters.
bool pinLengthInRange(const QString& text, unsigned long long minLen, unsigned long long maxLen);

// The rule code of a new PIN (1 acceptable, 3 to 9 refused).
int pinRuleCode(const QString& pin);

// True for the rule codes on which the dialogs refuse a new PIN.
bool pinRuleRefused(int code);
