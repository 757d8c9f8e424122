// ImageAndTextCell: a text cell that draws an optional image in front of its text, as the item
// delegate of an outline or table. The image sits 3 points from the cell's left edge, centred
// in its height; the text, its editing and its selection take the rest of the cell.
#pragma once
#include <QPixmap>
#include <QRectF>
#include <QStyledItemDelegate>
#include <memory>

namespace UlvexTools {

class ImageAndTextCell : public QStyledItemDelegate {
    Q_OBJECT
public:
    // Room between the cell's left edge and the image.
    static constexpr qreal kImageInset = 3;

    explicit ImageAndTextCell(QObject* parent = nullptr);

    const QPixmap& image() const { return m_image; }
    // The same image again changes nothing; a null pixmap means no image.
    void setImage(const QPixmap& image);
    // A new cell with this cell's image and background.
    std::unique_ptr<ImageAndTextCell> copy(QObject* parent = nullptr) const;

    bool drawsBackground() const { return m_drawsBackground; }
    void setDrawsBackground(bool draws) { m_drawsBackground = draws; }
    const QColor& backgroundColor() const { return m_background; }
    void setBackgroundColor(const QColor& color) { m_background = color; }

    // The image's frame: x + 3, y + ceil((cell height - image height) / 2), the image's size;
    // the zero rectangle without an image.
    QRectF imageFrameForCellFrame(const QRectF& cellFrame) const;
    // Where the image is drawn from, as its bottom-left corner: y + ceil((height + image height)
    // / 2) in a flipped view (y grows downwards), y + ceil((height - image height) / 2) in an
    // unflipped one (y grows upwards). Without an image, the cell's origin.
    QPointF imageDrawPoint(const QRectF& cellFrame, bool flipped) const;
    // The frame less the image's part (image width + 3); the whole frame without an image.
    QRectF textFrameForCellFrame(const QRectF& cellFrame) const;
    // A text cell's size widened by image width + 3 (by 3 without an image).
    QSizeF cellSize(const QSizeF& textSize) const;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // Editing and selection stay in the text part.
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;

protected:
    // The cell's image replaces a decoration of the model; its background colour the model's.
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;

private:
    qreal imagePartWidth() const { return m_image.isNull() ? 0 : imageSize().width() + kImageInset; }
    QSizeF imageSize() const { return m_image.deviceIndependentSize(); }

    QPixmap m_image;
    bool m_drawsBackground = false;
    QColor m_background;
};

}  // namespace UlvexTools
