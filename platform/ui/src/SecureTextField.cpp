#include "platform/ui/SecureTextField.h"

#include <QContextMenuEvent>
#include <QMouseEvent>
#include <openssl/crypto.h>

namespace ulvex {
namespace ui {

SecureTextField::SecureTextField(QWidget* parent) : TextField(parent) {
    setEchoMode(QLineEdit::Password);  // also turns off copy, cut and input-method prediction
    setContextMenuPolicy(Qt::NoContextMenu);
    setDragEnabled(false);
    setAcceptDrops(false);
    setInputMethodHints(inputMethodHints() | Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
}

SecureTextField::~SecureTextField() { wipe(); }

SecureString SecureTextField::secret() const {
    QByteArray utf8 = text().toUtf8();
    SecureString out(std::string(utf8.constData(), static_cast<size_t>(utf8.size())));
    OPENSSL_cleanse(utf8.data(), static_cast<size_t>(utf8.size()));
    return out;
}

void SecureTextField::wipe() {
    // Overwrite the field's text with one of the same length first, so that the buffer the
    // secret lived in is reused for filler where Qt's storage allows it, then empty the field.
    // setText leaves no undo history behind.
    const QSignalBlocker block(this);
    std::shared_ptr<Formatter> formatter = this->formatter();
    setFormatter(nullptr);
    setText(QString(text().size(), QChar(u'0')));
    setText(QString());
    setFormatter(formatter);
    snapshot();  // the copy kept for the formatter goes too
}

void SecureTextField::contextMenuEvent(QContextMenuEvent* event) { event->accept(); }

void SecureTextField::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::RightButton) {
        event->accept();
        return;
    }
    TextField::mousePressEvent(event);
}

}  // namespace ui
}  // namespace ulvex
