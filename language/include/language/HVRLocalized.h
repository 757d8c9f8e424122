// Localised texts of the suite's user interfaces and the shared preferences file
// "com.halvinor.508J6_VARNO.plist" (user and local domains). Stateless: every call reads the
// language folders and the file afresh.
#pragma once
#include <optional>
#include <string>
#include <vector>

#if defined(J6LANGUAGE_BUILD)
#define J6LANGUAGE_API __attribute__((visibility("default")))
#else
#define J6LANGUAGE_API
#endif

// A text that may be absent (nil): std::nullopt stands for nil.
using HVRText = std::optional<std::string>;

class J6LANGUAGE_API HVRLocalized {
public:
    HVRLocalized() = delete;

    // The language designated by lang (LCID text, display name or short name, exact match).
    // No folder matches: "2052", "简体中文", "zh-Hans". nil gives nil.
    static HVRText queryLangId(const HVRText& lang);
    static HVRText queryLangName(const HVRText& lang);
    static HVRText queryLangShortName(const HVRText& lang);

    // "LanguageName", "LanguageShortName" or "LanguageId": the fixed list of the three
    // languages; any other key: empty.
    static std::vector<std::string> languages(const HVRText& key);

    // The text of key in the designated language; a language no folder has uses the 2052
    // folder; a key missing from the chosen folder gives "". Never fails.
    static std::string localizedStringForKey(const HVRText& key, const HVRText& lang);

    // The language stored under key: the user file's value, else the local file's "langId",
    // else the user's preferred system language when it is one of the three short names,
    // else "2052". "" for a nil or empty key.
    static std::string GetLanguage(const HVRText& key);

    // The value of key in the user-domain file: "" when the key is nil or empty or the file is
    // missing or damaged; nil when the file has no such key.
    static HVRText GetValue(const HVRText& key);

    // Stores value under key in the user-domain (YES) or local-domain (NO) file. "langId"
    // values are stored as LCID text. A damaged file is left untouched; nothing is reported.
    // The file is changed under a lock, so that concurrent writers in any process lose nothing.
    static void SetValue(const HVRText& value, const HVRText& key, bool isUserDomain);
};
