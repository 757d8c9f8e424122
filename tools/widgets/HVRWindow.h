// The tools app's window: drops a right click while a text field has the focus, or into a text
// field, so that no context menu opens over the app's text fields. The PIN pad framework has a window class of
// the same name with another rule; this one lives in the tools app's namespace so that the two
// never meet in one process.
#pragma once
#include "platform/ui/Window.h"

namespace UlvexTools {

class HVRWindow : public ulvex::ui::Window {
    Q_OBJECT
public:
    explicit HVRWindow(QWidget* parent = nullptr);
    ~HVRWindow() override;

    // Whether widget is a text view of some kind (a line edit or a text edit).
    static bool isTextView(const QWidget* widget);
};

}  // namespace UlvexTools
