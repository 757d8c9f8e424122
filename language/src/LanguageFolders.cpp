/*
 * Builds the list of language folders from disk and finds one by any of its three identity texts.
 * loadLanguageFolders collects and sorts the names, reads each table and fills the identity
 * members through text(), which matches() then compares. A Resources folder that cannot be opened
 * gives an empty list, and callers fall back to their defaults.
 */
#include "LanguageFolders.h"

#include <dirent.h>

#include <algorithm>

#include "platform/Paths.h"

namespace j6lang {

namespace {
const char kTableName[] = "Localizable.strings";
const char kIdentityDefault[] = " ";

bool endsWith(const std::string& s, const std::string& suffix) {
    // The strict comparison rejects a name that is nothing but the suffix, such as ".lproj"
    // itself.
    return s.size() > suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}
}  // namespace

std::string LanguageFolder::text(const std::string& key, const std::string& fallback) const {
    auto it = table.find(key);
    if (it == table.end()) return fallback;
    // A value of another type counts as missing, so a LanguageId stored as a number reads as " ".
    const std::string* s = it->second.asString();
    return s ? *s : fallback;
}

bool LanguageFolder::matches(const std::string& lang) const {
    return lang == id || lang == name || lang == shortName;
}

std::string resourcesDir() {
    return ulvex::paths::frameworksDir() + "/J6Language_VARNO.framework/Resources";
}

std::vector<LanguageFolder> loadLanguageFolders() {
    std::vector<std::string> names;
    std::string dir = resourcesDir();
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d)) {
            std::string n = e->d_name;
            if (endsWith(n, ".lproj")) names.push_back(n);
        }
        ::closedir(d);
    }
    // readdir gives no fixed order, and findFolder takes the first match, so sorting makes the
    // choice repeatable.
    std::sort(names.begin(), names.end());
    std::vector<LanguageFolder> folders;
    for (const std::string& n : names) {
        LanguageFolder f;
        f.path = dir + "/" + n;
        f.table = ulvex::plist::readDict(f.path + "/" + kTableName).value_or(ulvex::plist::Dict());
        f.id = f.text("LanguageId", kIdentityDefault);
        f.name = f.text("LanguageName", kIdentityDefault);
        f.shortName = f.text("LanguageShortName", kIdentityDefault);
        folders.push_back(std::move(f));
    }
    return folders;
}

const LanguageFolder* findFolder(const std::vector<LanguageFolder>& folders, const std::string& lang) {
    for (const LanguageFolder& f : folders)
        if (f.matches(lang)) return &f;
    return nullptr;
}

}  // namespace j6lang
