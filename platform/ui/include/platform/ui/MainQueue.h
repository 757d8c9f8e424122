// The main queue: tasks run in order on the user-interface thread, posted from any thread.
#pragma once
#include <functional>

#include "platform/ui/UiApi.h"

namespace ulvex {
namespace ui {

class ULVEX_UI_API MainQueue {
public:
    // Queues task to run on the UI thread the next time it runs an event loop (a modal run
    // counts). Tasks posted before the application exists run once it has been created.
    static void async(std::function<void()> task);

    // Runs task on the UI thread and returns when it has run: at once when called there, else
    // queued like async. The UI thread must run an event loop meanwhile (an application loop or
    // a modal run), or the caller waits for ever.
    static void sync(const std::function<void()>& task);
};

}  // namespace ui
}  // namespace ulvex
