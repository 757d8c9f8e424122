// Hand-over between the application's creation and the main queue.
#pragma once

class QObject;

namespace ulvex {
namespace ui {
namespace detail {

// Called once the application exists: tasks queued so far are posted to it, later ones directly.
void mainQueueReady(QObject* app);

}  // namespace detail
}  // namespace ui
}  // namespace ulvex
