// A text field that no menu command acts on and that has no context menu; Ctrl+Z, X, C and V
// edit it directly (cut and copy only with a selection).
#pragma once
#include "PinPadApi.h"
#include "platform/ui/TextField.h"

class J6PINPAD_API HVRSaftTextField : public ulvex::ui::TextField {
    Q_OBJECT
public:
    explicit HVRSaftTextField(QWidget* parent = nullptr);

    // Handles an editing shortcut; false (the event goes on) for any other key, and for cut or
    // copy without a selection.
    bool performKeyEquivalent(QKeyEvent* event);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* e) override;
};
