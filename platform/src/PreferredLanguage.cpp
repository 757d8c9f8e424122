/*
 * Works out the user's language from a setting or, failing that, from the locale variables of the
 * environment.
 */
#include "platform/PreferredLanguage.h"

#include <cstdlib>

#include "platform/Settings.h"

namespace ulvex {

std::string preferredLanguage() {
    std::string pref = ulvex::settings::get("PREFERRED_LANGUAGE");
    if (!pref.empty()) return pref;
    std::string locale;
    if (const char* l = std::getenv("LANGUAGE"); l && *l) {
        locale = l;
        // LANGUAGE may list several locales: "de_DE:en" gives "de_DE", returned as "de-DE".
        locale = locale.substr(0, locale.find(':'));
    } else {
        for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
            const char* v = std::getenv(name);
            if (v && *v) {
                locale = v;
                break;
            }
        }
    }
    // The cut comes before the comparison so that "C.UTF-8" also counts as the C locale and gives
    // "".
    locale = locale.substr(0, locale.find_first_of(".@"));
    if (locale == "C" || locale == "POSIX") return "";
    for (char& c : locale)
        if (c == '_') c = '-';
    return locale;
}

}  // namespace ulvex
