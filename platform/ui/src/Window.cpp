#include "platform/ui/Window.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QMetaObject>
#include <QScreen>

#include "platform/ui/Application.h"

namespace ulvex {
namespace ui {

Window::Window(QWidget* parent) : QDialog((ensureApplication(), parent)) {}

Window::~Window() = default;

int Window::runModal() {
    ensureApplication();
    QEventLoop loop;
    QEventLoop* outer = m_loop;
    m_loop = &loop;
    m_code = Abort;
    setWindowModality(Qt::ApplicationModal);
    show();
    bringToFront();
    loop.exec(QEventLoop::DialogExec);
    m_loop = outer;
    int code = m_code;
    if (!m_loop) hide();
    return code;
}

void Window::stopModal(int code) {
    if (!m_loop) return;
    m_code = code;
    m_loop->exit();
}

void Window::requestClose() {
    QMetaObject::invokeMethod(this, [this] { close(); }, Qt::QueuedConnection);
}

void Window::centerOnScreen() {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    QRect area = screen->availableGeometry();
    QSize size = frameGeometry().size().isEmpty() ? sizeHint() : frameGeometry().size();
    move(area.center() - QPoint(size.width() / 2, size.height() / 2));
}

void Window::bringToFront() {
    raise();
    activateWindow();
}

void Window::closeEvent(QCloseEvent* event) {
    emit windowWillClose();
    event->accept();
    stopModal(Abort);
}

void Window::reject() { close(); }

}  // namespace ui
}  // namespace ulvex
