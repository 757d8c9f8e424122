/*
 * Sets the right-click filter, which judges the focused widget, not the clicked one.
 */
#include "HVRWindow.h"

#include "platform/ui/SecureTextField.h"

HVRWindow::HVRWindow(QWidget* parent) : Window(parent) {
    dropRightClicksWhile(
        [](QWidget*, QWidget* focus) { return qobject_cast<ulvex::ui::SecureTextField*>(focus) != nullptr; });
}

HVRWindow::~HVRWindow() = default;
