// Localised texts of the framework's dialogs.
#pragma once
#include <QString>
#include <string>

// The text of key in the language langId (LCID text).
QString padText(const char* key, const std::string& langId);

// The text of key used as a format with one text argument (checked first), applied to text.
QString padFormatText(const char* key, const std::string& langId, const std::string& text);

// "min-max" in decimal, the range the length messages show.
std::string padRangeText(unsigned long long minLen, unsigned long long maxLen);
