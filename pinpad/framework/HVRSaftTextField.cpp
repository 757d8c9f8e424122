/*
 * Takes over Ctrl key handling and right clicks from the base text field. Qt offers a key first as
 * a ShortcutOverride and, once that is accepted, delivers it as a KeyPress; performKeyEquivalent
 * serves both, claiming in the first round and editing in the second.
 */
#include "HVRSaftTextField.h"

#include <QContextMenuEvent>
#include <QKeyEvent>

HVRSaftTextField::HVRSaftTextField(QWidget* parent) : TextField(parent) { setContextMenuPolicy(Qt::NoContextMenu); }

bool HVRSaftTextField::performKeyEquivalent(QKeyEvent* event) {
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride) return false;
    if (!(event->modifiers() & Qt::ControlModifier) || !hasFocus()) return false;
    // Editing in both rounds would paste or undo twice for one keystroke.
    const bool act = event->type() == QEvent::KeyPress;
    switch (event->key()) {
        case Qt::Key_Z:
            // The key is claimed even with nothing to undo, so that no outer undo command runs
            // instead.
            if (act && isUndoAvailable()) undo();
            return true;
        case Qt::Key_X:
            if (!hasSelectedText()) return false;
            if (act) cut();
            return true;
        case Qt::Key_C:
            if (!hasSelectedText()) return false;
            if (act) copy();
            return true;
        case Qt::Key_V:
            if (act) paste();
            return true;
        default:
            return false;
    }
}

bool HVRSaftTextField::event(QEvent* e) {
    // Claim the editing shortcuts before any menu or window shortcut sees them.
    if (e->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(e);
        if (performKeyEquivalent(key)) {
            e->accept();
            return true;
        }
        // Other Ctrl combinations are refused here, before the base class can claim them for its
        // own shortcuts.
        if (key->modifiers() & Qt::ControlModifier) {
            e->ignore();
            return false;
        }
    }
    return TextField::event(e);
}

void HVRSaftTextField::keyPressEvent(QKeyEvent* event) {
    if (event->modifiers() & Qt::ControlModifier) {
        // An ignored event travels on to the parent widget; the base field does not see Ctrl
        // presses.
        if (!performKeyEquivalent(event)) event->ignore();
        return;
    }
    TextField::keyPressEvent(event);
}

void HVRSaftTextField::contextMenuEvent(QContextMenuEvent* event) { event->accept(); }

void HVRSaftTextField::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::RightButton) {
        event->accept();
        return;
    }
    TextField::mousePressEvent(event);
}
