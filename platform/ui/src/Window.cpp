/*
 * A dialog window that can block its caller in a local event loop. runModal waits in that loop
 * until stopModal stores a code and ends it; closing the window leads through closeEvent, which
 * announces the close and then stops the loop with Abort.
 */
#include "platform/ui/Window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QMetaObject>
#include <QMouseEvent>
#include <QScreen>

#include "platform/ui/Application.h"

namespace ulvex {
namespace ui {

namespace {

// Watches the application's events for right clicks into one window. A child of the window: Qt
// drops a destroyed filter by itself.
class RightClickFilter : public QObject {
public:
    RightClickFilter(Window* window, std::function<bool(QWidget*, QWidget*)> drop)
        : QObject(window), m_window(window), m_drop(std::move(drop)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const auto type = event->type();
        if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonDblClick && type != QEvent::ContextMenu)
            return false;
        // A ContextMenu event is no QMouseEvent, so its type is tested first and the cast is
        // reached only for the two mouse types.
        const bool right = type == QEvent::ContextMenu || static_cast<QMouseEvent*>(event)->button() == Qt::RightButton;
        auto* widget = qobject_cast<QWidget*>(watched);
        return right && widget && widget->window() == m_window && m_drop(widget, m_window->focusWidget());
    }

private:
    Window* m_window;
    std::function<bool(QWidget*, QWidget*)> m_drop;
};

}  // namespace

Window::Window(QWidget* parent) : QDialog((ensureApplication(), parent)) {}

Window::~Window() = default;

int Window::runModal() {
    ensureApplication();
    QEventLoop loop;
    // Runs of the same window can nest: the outer loop is kept and put back afterwards, and the
    // window is hidden only when the outermost run ends.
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
    // Queued, so the close runs later on the window's own thread, whichever thread asks for it.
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

void Window::dropRightClicksWhile(std::function<bool(QWidget*, QWidget*)> drop) {
    qApp->installEventFilter(new RightClickFilter(this, std::move(drop)));
}

void Window::closeEvent(QCloseEvent* event) {
    // Emitted before the loop is told to end, so directly connected handlers finish before
    // runModal returns.
    emit windowWillClose();
    event->accept();
    stopModal(Abort);
}

// Escape arrives here; going through close makes closeEvent run and the loop end.
void Window::reject() { close(); }

}  // namespace ui
}  // namespace ulvex
