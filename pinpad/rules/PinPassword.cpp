/*
 * Copies PIN text into the list; if AddByte throws, earlier bytes stay.
 */
#include "rules/PinPassword.h"

void getPassword(CBYTEList& list, const char* pin) {
    if (!pin) return;
    for (const char* p = pin; *p; p++) list.AddByte(static_cast<unsigned char>(*p));
}
