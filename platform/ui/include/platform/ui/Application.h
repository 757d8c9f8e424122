// The process's Qt application: created on first use on the calling thread, with the offscreen
// platform when there is no display, and the layer's CJK-capable font.
#pragma once
#include <QFont>

#include "platform/ui/UiApi.h"

class QApplication;

namespace ulvex {
namespace ui {

// The existing QApplication, or a new one created on the calling thread, which then becomes the
// user-interface thread. Before Qt starts, a process with no DISPLAY, WAYLAND_DISPLAY or
// QT_QPA_PLATFORM gets QT_QPA_PLATFORM=offscreen (Qt would abort otherwise). A new application
// also runs the answer script named by the setting UI_ANSWER_SCRIPT, if any.
// Null only when the process already has a Qt application that is not a QApplication.
ULVEX_UI_API QApplication* ensureApplication();

// Sets QT_QPA_PLATFORM=offscreen when the process has no display; true when it did.
ULVEX_UI_API bool chooseHeadlessPlatform();

// The font every window of the suite uses (setting UI_FONT_FAMILY, "WenQuanYi Zen Hei"), which
// draws Chinese as well as Latin text.
ULVEX_UI_API QFont uiFont();

// True on the thread of the QApplication.
ULVEX_UI_API bool isUiThread();

}  // namespace ui
}  // namespace ulvex
