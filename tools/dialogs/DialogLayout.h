// Building blocks of the tools app's dialog layouts: named labels, buttons and rows.
#pragma once
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <initializer_list>

namespace UlvexTools {

// A label with this object name; value labels wrap and can be selected.
QLabel* namedLabel(QWidget* parent, const char* name, bool value = false);
QPushButton* namedButton(QWidget* parent, const char* name);
// A row of buttons at the right, the first in the list leftmost.
QHBoxLayout* buttonRow(std::initializer_list<QPushButton*> buttons);
// Caption and value pairs, one row each.
QGridLayout* captionGrid(std::initializer_list<std::pair<QLabel*, QLabel*>> rows);

}  // namespace UlvexTools
