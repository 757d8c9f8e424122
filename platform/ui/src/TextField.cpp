/*
 * A line edit whose edits pass through a replaceable Formatter. A validator adapter hands the
 * formatter the proposed text along with the text and selection from before the edit. That earlier
 * state comes from snapshot, taken after each signalled change and again right before keys,
 * input-method events, drops and the programmatic edits.
 */
#include "platform/ui/TextField.h"

#include <QEvent>
#include <QValidator>

#include "platform/ui/Application.h"

namespace ulvex {
namespace ui {

// Puts the formatter between the field and each edit.
class TextField::Adapter : public QValidator {
public:
    explicit Adapter(TextField* field) : QValidator(field), m_field(field) {}

    State validate(QString& input, int& pos) const override {
        std::shared_ptr<Formatter> formatter = m_field->formatter();
        if (!formatter) return Acceptable;
        QString partial = input;
        TextRange proposed{pos, 0};
        if (formatter->isPartialStringValid(partial, proposed, m_field->textBeforeEdit(),
                                            m_field->selectionBeforeEdit()))
            return Acceptable;
        // Refused and left as it was means the edit is blocked; refused but rewritten means the
        // formatter's text is used instead. The cursor then goes to the end of the returned range:
        // location 3 and length 2 put it at 5.
        if (partial == input) return Invalid;
        input = partial;
        pos = proposed.location + proposed.length;
        return Acceptable;
    }

private:
    TextField* m_field;
};

TextField::TextField(QWidget* parent) : QLineEdit((ensureApplication(), parent)) {
    // The state after each completed change is the state before the next edit.
    connect(this, &QLineEdit::textChanged, this, [this] { snapshot(); });
    connect(this, &QLineEdit::cursorPositionChanged, this, [this] { snapshot(); });
    connect(this, &QLineEdit::selectionChanged, this, [this] { snapshot(); });
    snapshot();
}

TextField::~TextField() = default;

void TextField::setFormatter(std::shared_ptr<Formatter> formatter) {
    m_formatter = std::move(formatter);
    // One adapter serves for good: it asks for the current formatter at each call, so replacing
    // the formatter or setting null needs no new validator.
    if (m_formatter && !m_adapter) {
        m_adapter = new Adapter(this);
        setValidator(m_adapter);
    }
}

void TextField::snapshot() {
    m_before = text();
    if (hasSelectedText()) m_beforeSelection = TextRange{selectionStart(), static_cast<int>(selectedText().size())};
    else m_beforeSelection = TextRange{cursorPosition(), 0};
}

bool TextField::event(QEvent* e) {
    switch (e->type()) {
    case QEvent::KeyPress:
    case QEvent::InputMethod:
    case QEvent::Drop:
        snapshot();
        break;
    default:
        break;
    }
    return QLineEdit::event(e);
}

void TextField::insertText(const QString& text) {
    snapshot();
    insert(text);
}

void TextField::deleteBackward() {
    snapshot();
    backspace();
}

}  // namespace ui
}  // namespace ulvex
