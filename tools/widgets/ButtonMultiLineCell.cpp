/*
 * Draws a push button in two passes: the style paints the empty button, then the title is painted
 * over it as wrapped text. Measuring and drawing share one font and one set of text flags, so the
 * centred rectangle fits what is drawn; change them together. The static methods keep no state and
 * also work without a button or painter.
 */
#include "ButtonMultiLineCell.h"

#include <QFontMetrics>
#include <QPainter>
#include <QStyleOptionButton>
#include <climits>

#include "platform/ui/Application.h"

namespace UlvexTools {

namespace {

// Aligned to the top because titleRect already does the vertical centring.
constexpr int kTextFlags = Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap;

// The title's measured size, wrapped at the control view's width when there is one.
QSize measured(const QString& title, const QWidget* controlView) {
    const QFontMetrics metrics(ButtonMultiLineCell::titleFont());
    // Half of INT_MAX means no limit in practice, yet leaves room for rectangle arithmetic without
    // overflow.
    const int width = controlView ? controlView->width() : INT_MAX / 2;
    return metrics.boundingRect(QRect(0, 0, width, INT_MAX / 2), kTextFlags, title).size();
}

}  // namespace

ButtonMultiLineCell::ButtonMultiLineCell(QWidget* parent) : QPushButton(parent) {}

ButtonMultiLineCell::ButtonMultiLineCell(const QString& title, QWidget* parent) : QPushButton(title, parent) {}

QFont ButtonMultiLineCell::titleFont() {
    QFont font = ulvex::ui::uiFont();
    font.setPointSize(12);
    return font;
}

QRect ButtonMultiLineCell::titleRect(const QString& title, const QWidget* controlView) {
    const QSize text = measured(title, controlView);
    if (!controlView) return QRect(0, 0, 0, text.height());
    // A title taller than the control gets a negative y and sticks out equally at both ends.
    return QRect(0, (controlView->height() - text.height()) / 2, controlView->width(), text.height());
}

QRect ButtonMultiLineCell::drawTitle(const QString& title, const QRect& /*frame*/, const QWidget* controlView,
                                     QPainter* painter) {
    if (painter) {
        painter->save();
        painter->setFont(titleFont());
        painter->drawText(titleRect(title, controlView), kTextFlags, title);
        painter->restore();
    }
    return QRect(QPoint(0, 0), measured(title, controlView));
}

void ButtonMultiLineCell::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    // Text and icon are cleared so that the style does not draw the title a second time.
    option.text.clear();
    option.icon = QIcon();
    style()->drawControl(QStyle::CE_PushButton, &option, &painter, this);
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
    drawTitle(text(), rect(), this, &painter);
}

}  // namespace UlvexTools
