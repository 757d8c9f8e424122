#include "PadLanguage.h"

#include <cstdlib>
#include <string>

#include "language/HVRLocalized.h"

namespace pinpad {
namespace {

// Read and written without a lock: a caller sets the language and shows its dialog on one thread.
uint32_t gLangType = 0;
uint32_t gToolLangId = 2052;
uint32_t gCSPLangId = 2052;

}  // namespace

uint32_t dialogLcid() { return gLangType == 1 ? gToolLangId : gCSPLangId; }

void setLanguage(uint32_t value, uint32_t type) {
    gLangType = type;
    if (type == 1)
        gToolLangId = value;
    else if (type == 0)
        gCSPLangId = lcidOfIndex(value);
}

void setLanguageType(uint32_t type) { gLangType = type; }

void setLanguageFromIndex(uint32_t index) {
    const HVRText pref = HVRLocalized::GetValue(std::string("UlangId"));
    const long preferred = pref ? std::strtol(pref->c_str(), nullptr, 10) : 0;
    if (preferred != 0 && (index == 1 || !isLanguageIndex(index))) index = indexOfLcid(static_cast<uint32_t>(preferred));
    setLanguage(index, 0);
}

void resetLanguage() {
    gLangType = 0;
    gToolLangId = 2052;
    gCSPLangId = 2052;
}

}  // namespace pinpad
