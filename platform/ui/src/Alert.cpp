/*
 * Builds a message box with an icon, a bold message, an explanatory text and a row of buttons, and
 * reports which button ended it. runModal blocks until stopModal delivers the result;
 * beginSheetModalForWindow returns at once and hands the result to a completion callback. Both end
 * in buttonPressed, where m_sheet decides which route applies. An alert shown as a sheet deletes
 * itself after the callback, so it must live on the heap and nobody may use it after that.
 */
#include "platform/ui/Alert.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QPixmap>
#include <QStyle>
#include <QVBoxLayout>

namespace ulvex {
namespace ui {

Alert::Alert(QWidget* parent) : Window(parent) {
    setObjectName("alert");
    if (parent) setWindowFlags(Qt::Dialog);
    m_icon = new QLabel(this);
    m_icon->setObjectName("alertIcon");
    m_message = new QLabel(this);
    m_message->setObjectName("alertMessage");
    m_message->setWordWrap(true);
    QFont bold = m_message->font();
    bold.setBold(true);
    m_message->setFont(bold);
    m_informative = new QLabel(this);
    m_informative->setObjectName("alertInformative");
    m_informative->setWordWrap(true);
    m_informative->setTextFormat(Qt::PlainText);
    m_message->setTextFormat(Qt::PlainText);
    m_buttonRow = new QWidget(this);
    auto* buttons = new QHBoxLayout(m_buttonRow);
    buttons->setContentsMargins(0, 0, 0, 0);
    // The stretch holds index 0 and pushes the buttons to the right; addButton counts on it being
    // there.
    buttons->addStretch(1);

    auto* texts = new QVBoxLayout;
    texts->addWidget(m_message);
    texts->addWidget(m_informative);
    texts->addStretch(1);
    auto* top = new QHBoxLayout;
    top->addWidget(m_icon, 0, Qt::AlignTop);
    top->addLayout(texts, 1);
    auto* outer = new QVBoxLayout(this);
    outer->addLayout(top, 1);
    outer->addWidget(m_buttonRow);
    setMinimumWidth(360);
    updateIcon();
    // Closing a sheet (title bar, Escape) ends it like a button, with the result Abort.
    connect(this, &Window::windowWillClose, this, [this] {
        // Queued, so that buttonPressed hides the alert and schedules its deletion only after the
        // close handling has returned.
        if (m_sheet) QMetaObject::invokeMethod(this, [this] { buttonPressed(Abort); }, Qt::QueuedConnection);
    });
}

void Alert::setMessageText(const QString& text) {
    m_message->setText(text);
    setWindowTitle(text);
}

void Alert::setInformativeText(const QString& text) { m_informative->setText(text); }
QString Alert::messageText() const { return m_message->text(); }
QString Alert::informativeText() const { return m_informative->text(); }

void Alert::setAlertStyle(Style style) {
    m_style = style;
    updateIcon();
}

void Alert::setIconFile(const QString& path) {
    m_iconFile = path;
    updateIcon();
}

// An icon file that loads wins over the style; an empty path or a failed load falls back to the
// standard icon. A 200x100 image becomes 48x24, since the aspect ratio is kept.
void Alert::updateIcon() {
    QPixmap pixmap;
    if (!m_iconFile.isEmpty()) pixmap.load(m_iconFile);
    if (pixmap.isNull()) {
        QStyle::StandardPixmap which = m_style == Critical ? QStyle::SP_MessageBoxCritical
                                       : m_style == Informational ? QStyle::SP_MessageBoxInformation
                                                                  : QStyle::SP_MessageBoxWarning;
        pixmap = style()->standardIcon(which).pixmap(48, 48);
    } else {
        pixmap = pixmap.scaled(48, 48, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    m_icon->setPixmap(pixmap);
}

QPushButton* Alert::addButton(const QString& title) {
    // Results follow the order of adding: the third button gets FirstButton + 2.
    const int result = FirstButton + static_cast<int>(m_buttons.size());
    auto* button = new QPushButton(title, m_buttonRow);
    button->setObjectName(QString("alertButton%1").arg(result));
    // The first button is the default one and stands rightmost: later ones go to its left.
    auto* row = static_cast<QHBoxLayout*>(m_buttonRow->layout());
    row->insertWidget(1, button);
    if (m_buttons.empty()) {
        button->setDefault(true);
        button->setAutoDefault(true);
    } else {
        button->setAutoDefault(false);
    }
    connect(button, &QPushButton::clicked, this, [this, result] { buttonPressed(result); });
    m_buttons.push_back(button);
    return button;
}

void Alert::buttonPressed(int result) {
    if (m_sheet) {
        // Cleared before hide(), so a close signal raised from here on does not queue a second
        // Abort.
        m_sheet = false;
        hide();
        auto completion = std::move(m_completion);
        m_completion = nullptr;
        if (completion) completion(result);
        // Deferred because this can run inside the clicked signal of a button that the alert owns.
        deleteLater();
        return;
    }
    stopModal(result);
}

int Alert::runModal() {
    if (m_buttons.empty()) addButton(QApplication::translate("Alert", "OK"));
    adjustSize();
    centerOnScreen();
    return Window::runModal();
}

void Alert::beginSheetModalForWindow(QWidget* window, std::function<void(int)> completion) {
    if (m_buttons.empty()) addButton(QApplication::translate("Alert", "OK"));
    if (window && parentWidget() != window) setParent(window, Qt::Dialog);
    m_sheet = true;
    m_completion = std::move(completion);
    setWindowModality(Qt::WindowModal);
    adjustSize();
    if (window) {
        QRect frame = window->frameGeometry();
        // A frame spanning x 100 to 899 with top 50 has its centre at x 499, so an alert 360 wide
        // goes to (319, 74).
        move(frame.center().x() - width() / 2, frame.top() + 24);
    }
    show();
    bringToFront();
}

}  // namespace ui
}  // namespace ulvex
