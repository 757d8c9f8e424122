// Fills a character list from a PIN text, as the change and initialise dialogs hand it over.
#pragma once

#include "rules/CBYTEList.h"

// Appends the bytes of pin (its UTF-8 form, up to the terminating zero) to list, one buffer per
// byte. An empty or NULL pin appends nothing.
void getPassword(CBYTEList& list, const char* pin);
