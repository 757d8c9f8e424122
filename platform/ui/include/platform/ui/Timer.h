// A timer on the creating thread's event loop; it fires during modal runs as well.
#pragma once
#include <QObject>
#include <functional>
#include <memory>

#include "platform/ui/UiApi.h"

class QTimer;

namespace ulvex {
namespace ui {

class ULVEX_UI_API Timer {
public:
    // Starts a timer that calls action every interval (repeats) or once. The timer belongs to the
    // calling thread, which must run an event loop (the UI thread does during modal runs).
    static std::unique_ptr<Timer> scheduled(int intervalMs, bool repeats, std::function<void(Timer&)> action);
    ~Timer();
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    // Stops it for good; safe inside its own action.
    void invalidate();
    bool isValid() const;

private:
    Timer(int intervalMs, bool repeats, std::function<void(Timer&)> action);
    QTimer* m_timer;
    std::function<void(Timer&)> m_action;
    bool m_valid = true;
};

}  // namespace ui
}  // namespace ulvex
