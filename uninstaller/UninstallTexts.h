// The uninstaller's own texts: it links none of the suite's deliverables, so it carries its table
// in three languages (Simplified Chinese, English, Traditional Chinese), chosen by the user's
// preferred system language.
#pragma once
#include <string>

namespace uninstaller {

// The text of key in the preferred language (English when the language is none of the three);
// "" for a key the table lacks, as a missing localisation gives.
std::string localizedString(const std::string& key);

// The table's language for a preferred-language tag: "zh-Hans", "en" or "zh-Hant".
std::string tableLanguage(const std::string& preferred);

}  // namespace uninstaller
