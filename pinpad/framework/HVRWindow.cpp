#include "HVRWindow.h"

#include <QApplication>
#include <QMouseEvent>

#include "platform/ui/SecureTextField.h"

HVRWindow::HVRWindow(QWidget* parent) : Window(parent) { qApp->installEventFilter(this); }

HVRWindow::~HVRWindow() {
    if (qApp) qApp->removeEventFilter(this);
}

bool HVRWindow::eventFilter(QObject* watched, QEvent* event) {
    const auto type = event->type();
    if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick || type == QEvent::ContextMenu) {
        auto* widget = qobject_cast<QWidget*>(watched);
        const bool right = type == QEvent::ContextMenu ||
                           static_cast<QMouseEvent*>(event)->button() == Qt::RightButton;
        if (right && widget && widget->window() == this &&
            qobject_cast<ulvex::ui::SecureTextField*>(focusWidget()))
            return true;
    }
    return Window::eventFilter(watched, event);
}
