// A one-line text field whose edits pass through a formatter.
#pragma once
#include <QLineEdit>
#include <memory>

#include "platform/ui/Formatter.h"

namespace ulvex {
namespace ui {

class ULVEX_UI_API TextField : public QLineEdit {
    Q_OBJECT
public:
    explicit TextField(QWidget* parent = nullptr);
    ~TextField() override;

    // The formatter is shared: one formatter may serve several fields.
    void setFormatter(std::shared_ptr<Formatter> formatter);
    std::shared_ptr<Formatter> formatter() const { return m_formatter; }

    // Inserts text at the cursor as typing would (replacing the selection), through the formatter.
    void insertText(const QString& text);
    // Deletes the character before the cursor (or the selection), as Backspace does.
    void deleteBackward();

    // The field's state before the edit being decided (for the formatter).
    const QString& textBeforeEdit() const { return m_before; }
    TextRange selectionBeforeEdit() const { return m_beforeSelection; }

protected:
    bool event(QEvent* e) override;
    // Records the current text and selection as the state before the next edit.
    void snapshot();

private:
    class Adapter;
    std::shared_ptr<Formatter> m_formatter;
    Adapter* m_adapter = nullptr;
    QString m_before;
    TextRange m_beforeSelection;
};

}  // namespace ui
}  // namespace ulvex
