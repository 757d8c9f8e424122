// One row of the signature details: bold or not, a name and a value.
#pragma once
#include <QString>

#include "PinPadApi.h"

class J6PINPAD_API CSPInfo {
public:
    CSPInfo() = default;
    CSPInfo(bool style, QString name, QString value)
        : _style(style), _name(std::move(name)), _value(std::move(value)) {}

    bool style() const { return _style; }
    void setStyle(bool style) { _style = style; }
    const QString& name() const { return _name; }
    void setName(const QString& name) { _name = name; }
    const QString& value() const { return _value; }
    void setValue(const QString& value) { _value = value; }

private:
    bool _style = false;
    QString _name;
    QString _value;
};
