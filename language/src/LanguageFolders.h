// The framework's language folders ("*.lproj" under its Resources folder), each with its
// default strings table, read afresh on every call.
#pragma once
#include <string>
#include <vector>

#include "platform/PropertyList.h"

namespace j6lang {

struct LanguageFolder {
    std::string path;
    ulvex::plist::Dict table;  // empty when the table is missing or damaged
    std::string id, name, shortName;  // identity keys, " " when absent

    // The text of key, or fallback when the table has no text for it.
    std::string text(const std::string& key, const std::string& fallback) const;
    // The designation rule: LanguageId, else LanguageName, else LanguageShortName.
    bool matches(const std::string& lang) const;
};

// The Resources folder of the installed framework, under the install root.
std::string resourcesDir();

// Every language folder, in the order of their names.
std::vector<LanguageFolder> loadLanguageFolders();

// The first folder that lang designates, or nullptr.
const LanguageFolder* findFolder(const std::vector<LanguageFolder>& folders, const std::string& lang);

}  // namespace j6lang
