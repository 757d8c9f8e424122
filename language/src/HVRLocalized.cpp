/*
 * Answers language and text queries from the folders that loadLanguageFolders reads, and language
 * settings from the user and local preferences dictionaries. The three identity queries share
 * queryIdentity and differ only in the member they pick and the fallback they name. A "langId"
 * setting is turned into an id through queryLangId before it is stored, while GetLanguage works
 * down from the user file to the local file, the system language and the default. Nothing is kept
 * between calls.
 */
#include "language/HVRLocalized.h"

#include "LanguageFolders.h"
#include "PlistText.h"
#include "PreferencesFile.h"
#include "platform/PreferredLanguage.h"

using j6lang::LanguageFolder;
using ulvex::plist::Dict;
using ulvex::plist::Value;

namespace {

// Marks a missing text inside localizedStringForKey, which turns it into "" before returning, so
// it does not reach the caller.
const char kMissingKey[] = "de2110dd-7883-4a8e-ad5e-7891b0d2ed15";
const char kDefaultId[] = "2052";
const char kDefaultName[] = "简体中文";
const char kDefaultShortName[] = "zh-Hans";

// A stored value longer than this is not written: the file must stay far below the size that
// readers accept.
const size_t kMaxStoredText = 1u << 20;

// A preferences value as text (the suite stores texts; numbers and flags read as decimal).
HVRText valueText(const Value& v) {
    if (auto s = v.asString()) return *s;
    if (auto i = v.asInt()) return std::to_string(*i);
    if (auto b = v.asBool()) return std::string(*b ? "1" : "0");
    return std::nullopt;
}

template <class Pick>
HVRText queryIdentity(const HVRText& lang, const char* fallback, Pick pick) {
    if (!lang) return std::nullopt;
    auto folders = j6lang::loadLanguageFolders();
    // f points into the local folders vector, so pick has to return its string by value, as the
    // three lambdas do.
    if (const LanguageFolder* f = j6lang::findFolder(folders, *lang)) return pick(*f);
    return std::string(fallback);
}

}  // namespace

HVRText HVRLocalized::queryLangId(const HVRText& lang) {
    return queryIdentity(lang, kDefaultId, [](const LanguageFolder& f) { return f.id; });
}

HVRText HVRLocalized::queryLangName(const HVRText& lang) {
    return queryIdentity(lang, kDefaultName, [](const LanguageFolder& f) { return f.name; });
}

HVRText HVRLocalized::queryLangShortName(const HVRText& lang) {
    return queryIdentity(lang, kDefaultShortName, [](const LanguageFolder& f) { return f.shortName; });
}

std::vector<std::string> HVRLocalized::languages(const HVRText& key) {
    if (key == "LanguageName") return {"简体中文", "繁體中文", "English(US)"};
    if (key == "LanguageShortName") return {"zh-Hant", "zh-Hans", "en"};
    if (key == "LanguageId") return {"2052", "1028", "1033"};
    return {};
}

std::string HVRLocalized::localizedStringForKey(const HVRText& key, const HVRText& lang) {
    if (!key) return "";
    auto folders = j6lang::loadLanguageFolders();
    std::string fallback;
    bool haveFallback = false;
    std::string result;
    bool matched = false;
    for (const LanguageFolder& f : folders) {
        if (lang && f.matches(*lang)) {
            result = f.text(*key, kMissingKey);
            // A match settles the language even when its table lacks the key: the result is then
            // "", not the text of the 2052 folder.
            matched = true;
            break;
        }
        // Kept only as a fallback: a folder later in the order may still match lang, so the loop
        // goes on.
        if (f.id == kDefaultId) {
            fallback = f.text(*key, kMissingKey);
            haveFallback = true;
        }
    }
    if (!matched) result = haveFallback ? fallback : std::string();
    if (result == kMissingKey) result.clear();
    return result;
}

std::string HVRLocalized::GetLanguage(const HVRText& key) {
    if (!key || key->empty()) return "";
    if (auto user = j6lang::readPreferences(true)) {
        auto it = user->find(*key);
        if (it != user->end())
            if (auto v = valueText(it->second)) return *v;
    }
    // The local file is asked for "langId" whatever key was given. A user value that valueText
    // cannot convert also leads here.
    if (auto local = j6lang::readPreferences(false)) {
        auto it = local->find("langId");
        if (it != local->end())
            if (auto v = valueText(it->second)) return *v;
    }
    std::string preferred = ulvex::preferredLanguage();
    // With "en" preferred, the result is the id of the folder that "en" designates, or 2052 when
    // no folder does.
    for (const std::string& shortName : languages(std::string("LanguageShortName")))
        if (preferred == shortName) return queryLangId(preferred).value_or(kDefaultId);
    return kDefaultId;
}

HVRText HVRLocalized::GetValue(const HVRText& key) {
    if (!key || key->empty()) return std::string();
    auto user = j6lang::readPreferences(true);
    if (!user) return std::string();
    auto it = user->find(*key);
    if (it == user->end()) return std::nullopt;
    // A value that is neither text, number nor flag gives nil, just like an absent key.
    return valueText(it->second);
}

void HVRLocalized::SetValue(const HVRText& value, const HVRText& key, bool isUserDomain) {
    if (!value || !key) return;
    std::string stored = *value;
    if (*key == "langId") stored = queryLangId(stored).value_or(kDefaultId);
    stored = j6lang::plistSafeText(stored);
    std::string storedKey = j6lang::plistSafeText(*key);
    // Measured after plistSafeText, which can lengthen a text: 400,000 invalid bytes become
    // 1,200,000, above the limit of 1,048,576, and nothing is written.
    if (stored.size() > kMaxStoredText || storedKey.size() > kMaxStoredText) return;
    j6lang::updatePreferences(isUserDomain, [&](Dict& dict) { dict[storedKey] = Value(stored); });
}
