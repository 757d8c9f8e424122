// A text field for secrets: shows bullets, offers no context menu, copy, cut or drag, and wipes
// its text when asked or destroyed.
#pragma once
#include "platform/ui/SecureString.h"
#include "platform/ui/TextField.h"

namespace ulvex {
namespace ui {

class ULVEX_UI_API SecureTextField : public TextField {
    Q_OBJECT
public:
    explicit SecureTextField(QWidget* parent = nullptr);
    ~SecureTextField() override;

    // The text as UTF-8 in a buffer that wipes itself.
    SecureString secret() const;

    // Empties the field and its undo history, overwriting the text first where the field's
    // storage allows it.
    void wipe();

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
};

}  // namespace ui
}  // namespace ulvex
