#include "HVRWindow.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace UlvexTools {

HVRWindow::HVRWindow(QWidget* parent) : Window(parent) {
    // A text view that has the focus, or one that a right click would give it to.
    dropRightClicksWhile([](QWidget* target, QWidget* focus) { return isTextView(target) || isTextView(focus); });
}

HVRWindow::~HVRWindow() = default;

bool HVRWindow::isTextView(const QWidget* widget) {
    return qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QTextEdit*>(widget) ||
           qobject_cast<const QPlainTextEdit*>(widget);
}

}  // namespace UlvexTools
