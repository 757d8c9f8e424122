// The tools app's push button whose title, of one line or several, is drawn centred in both
// directions in the system font of 12 points; the main window's buttons use it.
#pragma once
#include <QPushButton>
#include <QRect>

class QPainter;

namespace UlvexTools {

class ButtonMultiLineCell : public QPushButton {
    Q_OBJECT
public:
    explicit ButtonMultiLineCell(QWidget* parent = nullptr);
    ButtonMultiLineCell(const QString& title, QWidget* parent = nullptr);

    // Draws the plain title centred in the rectangle at x 0, y = (controlView's height - text
    // height) / 2, controlView's full width and the text's height (y and width 0 without a control
    // view); painter may be null (measure only). Returns the rectangle at the origin with the
    // text's measured width and height.
    static QRect drawTitle(const QString& title, const QRect& frame, const QWidget* controlView, QPainter* painter);
    // The rectangle the title is drawn in, for the same arguments.
    static QRect titleRect(const QString& title, const QWidget* controlView);
    static QFont titleFont();

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace UlvexTools
