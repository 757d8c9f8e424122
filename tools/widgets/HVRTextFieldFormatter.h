// The formatter of the tools app's label field: at most maxLength UTF-16 units and maxSize UTF-8
// bytes, any characters; a too-long edit keeps as much of the inserted text, from its beginning,
// as fits (multi-byte text too, never half of a surrogate pair). Unlike the PIN pad's formatter
// of the same name it checks no character set, and its maximum size starts at 0, so a formatter
// whose size is never set refuses every non-empty text.
#pragma once
#include <QString>

#include "platform/ui/Formatter.h"

namespace UlvexTools {

class HVRTextFieldFormatter : public ulvex::ui::LimitFormatter {
public:
    HVRTextFieldFormatter();  // maxLength the largest int, maxSize 0

    // The field's value is its text.
    QString stringForObjectValue(const QString& object) const { return object; }
    bool getObjectValue(QString& object, const QString& string) const {
        object = string;
        return true;
    }
};

}  // namespace UlvexTools
