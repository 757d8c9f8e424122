// The first of the user's preferred system languages, in the form "en" or "en-US".
#pragma once
#include <string>

namespace ulvex {

// Setting PREFERRED_LANGUAGE when set; else the first entry of $LANGUAGE, else $LC_ALL,
// $LC_MESSAGES or $LANG, without encoding and modifier and with '-' for '_'
// ("en_US.UTF-8" gives "en-US"). "" when none is set (or the locale is C/POSIX).
std::string preferredLanguage();

}  // namespace ulvex
