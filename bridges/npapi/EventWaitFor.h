// The plug-in's device-event watcher: one thread per process that follows the monitor's event
// ring and keeps the process consistent with the keys: it drops a slot's cached objects whenever
// that key changes, resets the language override ("UlangId") when a key arrives and tells open
// PIN dialogs of a removed key to close ("kDeviceRemoveWindowClose").
#pragma once
#include <atomic>
#include <mutex>

#include "UlvexEventInfo.h"

class EventWaitFor {
public:
    // The one watcher of the process.
    static EventWaitFor* sharedEventWaitFor();

    // Starts the thread once per process; later calls do nothing, also after the thread ended.
    void WaitForEvent();

    // The thread's body: waits for events until its fourth failed wait.
    void threadForWaitForEvent();

    // What one event does (the thread's step after a successful wait).
    static void HandleEvent(const _ULVEX_EVENT_INFO& record);

    // The thread's state, for whoever must know whether caches are still kept in step.
    int failures() const { return m_failures.load(); }
    bool finished() const { return m_finished.load(); }
    int starts() const { return m_starts.load(); }

    EventWaitFor(const EventWaitFor&) = delete;
    EventWaitFor& operator=(const EventWaitFor&) = delete;

private:
    EventWaitFor() = default;

    std::once_flag m_once;
    std::atomic<int> m_starts{0};
    std::atomic<int> m_failures{0};
    std::atomic<bool> m_finished{false};
};
