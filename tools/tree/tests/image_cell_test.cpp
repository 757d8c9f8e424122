// The image-and-text cell: where its image and text go, and what it draws.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPainter>
#include <QStandardItemModel>

#include "ImageAndTextCell.h"
#include "UiFixture.h"

namespace {

using UlvexTools::ImageAndTextCell;

// A new pixmap holds undefined pixels, so it is filled before it is returned.
QPixmap Solid(int w, int h, QColor colour) {
    QPixmap p(w, h);
    p.fill(colour);
    return p;
}

struct ImageCell : UiTest {};

TEST_F(ImageCell, GeometryWithAndWithoutAnImage) {
    ImageAndTextCell cell;
    const QRectF frame(10, 40, 120, 20);
    EXPECT_EQ(cell.imageFrameForCellFrame(frame), QRectF()) << "no image: the zero rectangle";
    EXPECT_EQ(cell.textFrameForCellFrame(frame), frame);
    // The gap of 3 is added even without an image: 50 + 3 = 53.
    EXPECT_EQ(cell.cellSize(QSizeF(50, 18)), QSizeF(53, 18));

    // One row of the table, giving a cell frame and image size with the three placements they must
    // lead to.
    struct Case {
        QRectF frame;
        QSize image;
        QRectF imageFrame;
        QPointF flipped, unflipped;  // the image's bottom-left corner in each kind of view
    };
    const Case cases[] = {
        // Height 20, 16 x 16: 3 from the left, 2 from the top (flipped) and 2 from the bottom.
        {QRectF(0, 0, 100, 20), QSize(16, 16), QRectF(3, 2, 16, 16), QPointF(3, 18), QPointF(3, 2)},
        {QRectF(10, 40, 100, 20), QSize(16, 16), QRectF(13, 42, 16, 16), QPointF(13, 58), QPointF(13, 42)},
        // An odd remainder rounds up in both forms.
        {QRectF(0, 0, 100, 21), QSize(16, 16), QRectF(3, 3, 16, 16), QPointF(3, 19), QPointF(3, 3)},
        // An image taller than the cell starts above it.
        {QRectF(0, 0, 100, 10), QSize(8, 16), QRectF(3, -3, 8, 16), QPointF(3, 13), QPointF(3, -3)},
    };
    // One cell serves all rows, so each setImage must replace the size left by the row before.
    for (const Case& c : cases) {
        cell.setImage(Solid(c.image.width(), c.image.height(), Qt::red));
        // The top is the frame's top plus half the spare height, rounded up: for 21 and 16 the
        // half is 2.5 and becomes 3, for 10 and 16 it is -3.
        EXPECT_EQ(cell.imageFrameForCellFrame(c.frame), c.imageFrame);
        // In a flipped view y grows downwards, so the bottom-left corner is the image's top plus
        // its height: 42 + 16 = 58 in the second row.
        EXPECT_EQ(cell.imageDrawPoint(c.frame, true), c.flipped);
        EXPECT_EQ(cell.imageDrawPoint(c.frame, false), c.unflipped);
        // Only the left edge moves: a frame 100 wide with a 16 wide image leaves text from x 19,
        // 81 wide.
        EXPECT_EQ(cell.textFrameForCellFrame(c.frame),
                  c.frame.adjusted(c.image.width() + 3, 0, 0, 0));
        EXPECT_EQ(cell.cellSize(QSizeF(50, 18)), QSizeF(50 + c.image.width() + 3, 18));
    }
}

TEST_F(ImageCell, SameImageIsKeptAndACopyHasItsOwn) {
    ImageAndTextCell cell;
    const QPixmap image = Solid(16, 16, Qt::blue);
    cell.setImage(image);
    // The cache key identifies the pixmap's contents, so an unchanged key shows that the image was
    // neither redrawn nor converted.
    const qint64 key = cell.image().cacheKey();
    cell.setImage(image);
    EXPECT_EQ(cell.image().cacheKey(), key);
    auto copy = cell.copy();
    // The copy was taken before this line; clearing the original must not reach it.
    cell.setImage(QPixmap());
    EXPECT_TRUE(cell.image().isNull());
    ASSERT_FALSE(copy->image().isNull()) << "the copy's image outlives the original's";
    EXPECT_EQ(copy->image().size(), QSize(16, 16));
}

// Paints one row into an image and returns it.
QImage PaintRow(const ImageAndTextCell& cell, const QString& text, QSize size) {
    // The index passed to paint points into this model, so the model has to live until painting is
    // done.
    QStandardItemModel model;
    model.appendRow(new QStandardItem(text));
    QImage out(size, QImage::Format_ARGB32);
    // White is also what the ink search below counts as blank.
    out.fill(Qt::white);
    QPainter painter(&out);
    QStyleOptionViewItem option;
    option.rect = QRect(QPoint(0, 0), size);
    option.font = QApplication::font();
    option.palette = QApplication::palette();
    // Without the selected state no highlight is painted, which would otherwise count as ink.
    option.state = QStyle::State_Enabled;
    cell.paint(&painter, option, model.index(0, 0));
    // The painter lets go of the image before the image is handed to the caller.
    painter.end();
    return out;
}

// The bounding box of the pixels of one colour.
QRect Box(const QImage& image, QRgb colour) {
    // Starts as a null rectangle, which a union ignores; a colour that does not occur gives a null
    // box.
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) == colour) box |= QRect(x, y, 1, 1);
    return box;
}

TEST_F(ImageCell, DrawsTheImageCentredAndTheTextAfterIt) {
    ImageAndTextCell cell;
    cell.setImage(Solid(16, 16, QColor(255, 0, 0)));
    const QImage row = PaintRow(cell, "SN:HVR0000000001", QSize(200, 20));
    // The 4 spare rows of 20 are split into 2 above and 2 below.
    EXPECT_EQ(Box(row, qRgb(255, 0, 0)), QRect(3, 2, 16, 16));
    // The text is drawn only right of the image part.
    int firstInk = row.width();
    // Any pixel neither white nor red is ink, the soft edges of the letters included. Without ink
    // firstInk stays at the row's width, which the second check below catches.
    for (int y = 0; y < row.height(); ++y)
        for (int x = 0; x < row.width(); ++x) {
            const QRgb p = row.pixel(x, y);
            if (p != qRgb(255, 255, 255) && p != qRgb(255, 0, 0)) firstInk = std::min(firstInk, x);
        }
    // The text part starts at 3 + 16 = 19.
    EXPECT_GE(firstInk, 19);
    EXPECT_LT(firstInk, row.width()) << "the text was drawn";

    cell.setDrawsBackground(true);
    cell.setBackgroundColor(QColor(0, 128, 0));
    const QImage filled = PaintRow(cell, "x", QSize(60, 20));
    // x 1 lies in the gap left of the image, so the image itself cannot cover the background
    // there.
    EXPECT_EQ(filled.pixel(1, 1), qRgb(0, 128, 0)) << "the image part gets the background colour";
    EXPECT_EQ(filled.pixel(1, 19), qRgb(0, 128, 0));
    EXPECT_EQ(filled.pixel(50, 1), qRgb(0, 128, 0)) << "and the text part";
}

TEST_F(ImageCell, EditingStaysInTheTextPart) {
    ImageAndTextCell cell;
    cell.setImage(Solid(16, 16, Qt::red));
    QStandardItemModel model;
    model.appendRow(new QStandardItem("label"));
    QLineEdit editor;
    QStyleOptionViewItem option;
    option.rect = QRect(0, 0, 200, 20);
    cell.updateEditorGeometry(&editor, option, model.index(0, 0));
    EXPECT_GE(editor.geometry().left(), 19);
    // QRect's right edge is left + width - 1, so 199 is the last column of a rectangle 200 wide.
    EXPECT_LE(editor.geometry().right(), 199);
    // A plain delegate measures the same row; the cell must add just the image and its gap, 16 +
    // 3.
    EXPECT_EQ(cell.sizeHint(option, model.index(0, 0)).width(),
              QStyledItemDelegate().sizeHint(option, model.index(0, 0)).width() + 19);
}

}  // namespace
