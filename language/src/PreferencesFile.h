// The shared preferences file "com.halvinor.508J6_VARNO.plist" in the user domain
// (~/Library/Preferences) and the local domain (/Library/Preferences, under the install root).
#pragma once
#include <functional>
#include <optional>
#include <string>

#include "platform/PropertyList.h"

namespace j6lang {

std::string preferencesPath(bool userDomain);

// The file's dictionary; empty when it is missing or does not parse as a dictionary.
std::optional<ulvex::plist::Dict> readPreferences(bool userDomain);

// Read-modify-write under the domain's lock (platform/UserDefaults.h): concurrent writers in this
// and other processes lose nothing. A missing file starts as an empty dictionary; a damaged file is
// left alone (change is not called). False when nothing was written.
bool updatePreferences(bool userDomain, const std::function<void(ulvex::plist::Dict&)>& change);

}  // namespace j6lang
