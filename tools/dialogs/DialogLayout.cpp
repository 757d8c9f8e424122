/*
 * Creates widgets already named for lookup, and layouts returned without a parent, which the
 * caller must install in a widget or another layout to give them an owner.
 */
#include "DialogLayout.h"

namespace UlvexTools {

QLabel* namedLabel(QWidget* parent, const char* name, bool value) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    if (value) {
        label->setWordWrap(true);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        // Wrapped text could otherwise be squeezed into a very narrow column.
        label->setMinimumWidth(260);
    }
    return label;
}

QPushButton* namedButton(QWidget* parent, const char* name) {
    auto* button = new QPushButton(parent);
    button->setObjectName(name);
    // Keeps focus from making this the default button; a dialog picks one with setDefault.
    button->setAutoDefault(false);
    return button;
}

QHBoxLayout* buttonRow(std::initializer_list<QPushButton*> buttons) {
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    for (QPushButton* b : buttons) row->addWidget(b);
    return row;
}

QGridLayout* captionGrid(std::initializer_list<std::pair<QLabel*, QLabel*>> rows) {
    auto* grid = new QGridLayout;
    int r = 0;
    for (const auto& row : rows) {
        // Top alignment keeps the caption level with the first line of a wrapped value.
        grid->addWidget(row.first, r, 0, Qt::AlignRight | Qt::AlignTop);
        grid->addWidget(row.second, r, 1);
        r++;
    }
    grid->setColumnStretch(1, 1);
    return grid;
}

}  // namespace UlvexTools
