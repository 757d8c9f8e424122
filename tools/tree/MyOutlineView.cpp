#include "MyOutlineView.h"

#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>

namespace UlvexTools {

MyOutlineView::MyOutlineView(QWidget* parent) : QTreeView(parent) {
    setDragEnabled(true);
    setDragDropMode(QAbstractItemView::DragOnly);
    setHeaderHidden(true);
}

Qt::DropActions MyOutlineView::draggingSourceOperationMaskForLocal(bool isLocal) {
    return isLocal ? Qt::CopyAction | Qt::MoveAction | Qt::LinkAction : Qt::DropActions(Qt::CopyAction);
}

void MyOutlineView::mousePressEvent(QMouseEvent* event) {
    // The click that brings the window forward is handled as a click on the view as well.
    if (acceptsFirstMouse() && window() && !window()->isActiveWindow()) window()->activateWindow();
    QTreeView::mousePressEvent(event);
}

void MyOutlineView::startDrag(Qt::DropActions) {
    const QModelIndexList indexes = selectedIndexes();
    if (indexes.isEmpty() || !model()) return;
    QMimeData* data = model()->mimeData(indexes);
    if (!data) return;
    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    // A drop inside the app may take any of the operations; a target outside it is offered the
    // copy as the default.
    drag->exec(draggingSourceOperationMaskForLocal(true), Qt::CopyAction);
}

}  // namespace UlvexTools
