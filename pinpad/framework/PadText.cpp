/*
 * Looks up dialog texts by key and language and converts them to QString. The key must not be
 * null, because a std::string is built from it.
 */
#include "PadText.h"

#include "language/HVRLocalized.h"
#include "platform/ui/CheckedFormat.h"

QString padText(const char* key, const std::string& langId) {
    return QString::fromStdString(HVRLocalized::localizedStringForKey(std::string(key), langId));
}

QString padFormatText(const char* key, const std::string& langId, const std::string& text) {
    return QString::fromStdString(
        ulvex::ui::formatText(HVRLocalized::localizedStringForKey(std::string(key), langId), text));
}

// Limits of 6 and 16 give "6-16".
std::string padRangeText(unsigned long long minLen, unsigned long long maxLen) {
    return std::to_string(minLen) + "-" + std::to_string(maxLen);
}
