// The library's process-wide dialog language and the key's language-index table.
#pragma once
#include <cstdint>

#include "pinpad/LanguageIndex.h"

namespace pinpad {

// The LCID every dialog of the library uses now: gToolLangId when gLangType is 1, else gCSPLangId.
uint32_t dialogLcid();

// gLangType = type; type 1: gToolLangId = value; type 0: gCSPLangId = the LCID of index value.
void setLanguage(uint32_t value, uint32_t type);

// gLangType = type, nothing else.
void setLanguageType(uint32_t type);

// Pinpad_Param with type 0: the index, replaced by the user's "UlangId" LCID when the index is 1
// or not in the table and the preference is set; then setLanguage(index, 0).
void setLanguageFromIndex(uint32_t index);


// Back to the state at load (for tests).
void resetLanguage();

}  // namespace pinpad
