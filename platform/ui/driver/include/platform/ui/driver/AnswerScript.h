// The unattended mode: an answer script named by the setting UI_ANSWER_SCRIPT answers the
// windows of the process the way the driver's script does in tests.
#pragma once

namespace ulvex {
namespace ui {
namespace driver {

// Starts the script of UI_ANSWER_SCRIPT once per process (no-op when the setting is empty).
// Failures (unreadable file, unknown command, a window that never appears) are written to
// standard error. Called by the layer when it creates the application.
void startConfiguredAnswerScript();

}  // namespace driver
}  // namespace ui
}  // namespace ulvex
