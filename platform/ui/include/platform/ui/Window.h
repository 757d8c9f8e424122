// A window of the suite: a Qt dialog with modal runs as nested event loops, in the manner of
// the windows the suite's dialogs are written for (run modally, stop or abort the run, close
// from any thread).
#pragma once
#include <QDialog>
#include <QEventLoop>
#include <functional>

#include "platform/ui/UiApi.h"

namespace ulvex {
namespace ui {

class ULVEX_UI_API Window : public QDialog {
    Q_OBJECT
public:
    // Codes that end a modal run when the window itself ends it.
    enum ModalResponse { Stop = -1000, Abort = -1001, Continue = -1002 };

    explicit Window(QWidget* parent = nullptr);
    ~Window() override;

    // Shows the window application-modal and runs a nested event loop until stopModal(),
    // abortModal() or the window closes (Abort); the window is then hidden. Timers, main-queue
    // tasks and queued closes run during the loop. Creates the application when needed.
    int runModal();
    bool inModalRun() const { return m_loop != nullptr; }

    // End the innermost run of this window with code (UI thread). Ignored when not running.
    void stopModal(int code = Stop);
    void abortModal() { stopModal(Abort); }

    // Closes the window on its own thread; callable from any thread (the close is queued to the
    // window's thread and happens during its event loop). A request that arrives while the window
    // is not shown may be lost: callers that may be early keep a flag of their own. An observer that
    // calls it from another thread must be removed before the window is destroyed (an
    // ObserverSet member of the window does that).
    void requestClose();

    // Centred on the primary screen, raised and activated even when the application is not.
    void centerOnScreen();
    void bringToFront();

signals:
    // Emitted when the window closes (by close(), the title bar, Escape or requestClose()),
    // before the modal run ends.
    void windowWillClose();

protected:
    // From now on, a right click into this window (and the context menu it would open) is dropped
    // when drop(the widget clicked, the window's focus widget) holds; everything else goes on as
    // usual. The condition is asked at each right click. A click into a widget that takes the focus
    // by clicks has given it the focus already when the condition is asked.
    void dropRightClicksWhile(std::function<bool(QWidget* target, QWidget* focus)> drop);

    void closeEvent(QCloseEvent* event) override;
    void reject() override;  // Escape closes the window like the title bar does

private:
    QEventLoop* m_loop = nullptr;
    int m_code = Abort;
};

}  // namespace ui
}  // namespace ulvex
