// The formatter of the PIN fields: printable ASCII only, at most maxLength characters and
// maxSize UTF-8 bytes; a too-long paste keeps as much of its beginning as fits.
#pragma once
#include <QString>

#include "PinPadApi.h"
#include "platform/ui/Formatter.h"

class J6PINPAD_API HVRTextFieldFormatter : public ulvex::ui::LimitFormatter {
public:
    HVRTextFieldFormatter();  // both limits start at the largest int

    void setMaximumLength(int characters) { LimitFormatter::setMaximumLength(characters); }
    int maximumLength() const { return LimitFormatter::maximumLength(); }
    void setMaximumSize(int bytes) { LimitFormatter::setMaximumSize(bytes); }
    int maximumSize() const { return LimitFormatter::maximumSize(); }

    // The field's value is its text.
    QString stringForObjectValue(const QString& object) const { return object; }
    bool getObjectValue(QString& object, const QString& string) const {
        object = string;
        return true;
    }
};
