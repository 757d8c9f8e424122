/*
 * Paints an image at the left of an item view's cell and leaves the rest to the standard delegate.
 * The frame helpers split the cell into an image part and a text part, and painting, size hint and
 * editor placement build on them so that the three agree. While the base class paints or measures,
 * it calls initStyleOption, which removes the model's own decoration so that no second icon takes
 * up room.
 */
#include "ImageAndTextCell.h"

#include <QPainter>
#include <QWidget>
#include <cmath>

namespace UlvexTools {

ImageAndTextCell::ImageAndTextCell(QObject* parent) : QStyledItemDelegate(parent) {}

void ImageAndTextCell::setImage(const QPixmap& image) {
    // The key identifies shared pixmap data, not equal pixels: a copy of the pixmap matches, the
    // same picture loaded twice does not.
    if (image.cacheKey() == m_image.cacheKey()) return;
    m_image = image;
}

std::unique_ptr<ImageAndTextCell> ImageAndTextCell::copy(QObject* parent) const {
    auto cell = std::make_unique<ImageAndTextCell>(parent);
    cell->m_image = m_image;
    cell->m_drawsBackground = m_drawsBackground;
    cell->m_background = m_background;
    return cell;
}

QRectF ImageAndTextCell::imageFrameForCellFrame(const QRectF& cellFrame) const {
    if (m_image.isNull()) return QRectF();
    const QSizeF size = imageSize();
    // With a cell 20 high and an image 15 high, the offset is ceil(2.5) = 3. An image taller than
    // the cell gets a negative offset and starts above it.
    return QRectF(cellFrame.x() + kImageInset,
                  cellFrame.y() + std::ceil((cellFrame.height() - size.height()) / 2), size.width(), size.height());
}

QPointF ImageAndTextCell::imageDrawPoint(const QRectF& cellFrame, bool flipped) const {
    if (m_image.isNull()) return cellFrame.topLeft();
    const qreal h = cellFrame.height(), ih = imageSize().height();
    // For the same 20 and 15, flipped gives ceil(17.5) = 18; paint takes off the 15 and arrives at
    // 3, the top of the image frame.
    return QPointF(cellFrame.x() + kImageInset, cellFrame.y() + std::ceil((flipped ? h + ih : h - ih) / 2));
}

QRectF ImageAndTextCell::textFrameForCellFrame(const QRectF& cellFrame) const {
    return cellFrame.adjusted(imagePartWidth(), 0, 0, 0);
}

QSizeF ImageAndTextCell::cellSize(const QSizeF& textSize) const {
    return QSizeF(textSize.width() + (m_image.isNull() ? kImageInset : imagePartWidth()), textSize.height());
}

void ImageAndTextCell::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QStyleOptionViewItem text(option);
    if (!m_image.isNull()) {
        const QRectF cell(option.rect);
        const QRectF imagePart(cell.x(), cell.y(), imagePartWidth(), cell.height());
        // The base class receives just the text part below, so the background under the image has
        // to be filled here.
        if (m_drawsBackground) painter->fillRect(imagePart, m_background);
        // Item views draw top-down: the bottom-left corner of the flipped form, less the
        // image's height, is its top.
        const QPointF corner = imageDrawPoint(cell, true);
        painter->save();
        painter->setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter->drawPixmap(QPointF(corner.x(), corner.y() - imageSize().height()), m_image);
        painter->restore();
        text.rect = textFrameForCellFrame(cell).toRect();
    }
    QStyledItemDelegate::paint(painter, text, index);
}

void ImageAndTextCell::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
    // The base call comes first because it fills the option from the model and would otherwise
    // overwrite the changes below.
    QStyledItemDelegate::initStyleOption(option, index);
    if (m_drawsBackground) option->backgroundBrush = m_background;
    if (!m_image.isNull()) {
        option->features &= ~QStyleOptionViewItem::HasDecoration;
        option->icon = QIcon();
        option->decorationSize = QSize();
    }
}

QSize ImageAndTextCell::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    return cellSize(QStyledItemDelegate::sizeHint(option, index)).toSize();
}

void ImageAndTextCell::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                            const QModelIndex& index) const {
    QStyleOptionViewItem text(option);
    text.rect = textFrameForCellFrame(QRectF(option.rect)).toRect();
    QStyledItemDelegate::updateEditorGeometry(editor, text, index);
}

}  // namespace UlvexTools
