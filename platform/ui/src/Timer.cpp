#include "platform/ui/Timer.h"

#include <QTimer>

#include "platform/ui/Application.h"

namespace ulvex {
namespace ui {

std::unique_ptr<Timer> Timer::scheduled(int intervalMs, bool repeats, std::function<void(Timer&)> action) {
    return std::unique_ptr<Timer>(new Timer(intervalMs, repeats, std::move(action)));
}

Timer::Timer(int intervalMs, bool repeats, std::function<void(Timer&)> action)
    : m_timer((ensureApplication(), new QTimer())), m_action(std::move(action)) {
    m_timer->setInterval(intervalMs);
    m_timer->setSingleShot(!repeats);
    m_timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(m_timer, &QTimer::timeout, [this] {
        if (m_timer->isSingleShot()) m_valid = false;
        // A copy: the action may destroy this timer.
        if (auto action = m_action) action(*this);
    });
    m_timer->start();
}

Timer::~Timer() {
    m_timer->stop();
    // Deleted later: the timer may end from inside its own action.
    m_timer->deleteLater();
}

void Timer::invalidate() {
    m_valid = false;
    m_timer->stop();
}

bool Timer::isValid() const { return m_valid; }

}  // namespace ui
}  // namespace ulvex
