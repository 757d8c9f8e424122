// MyOutlineView: the outline view of the tools app's tree. A drag from it allows every
// operation inside the app and copying to other apps; a click that activates its window also
// acts on the view.
#pragma once
#include <QTreeView>

namespace UlvexTools {

class MyOutlineView : public QTreeView {
    Q_OBJECT
public:
    explicit MyOutlineView(QWidget* parent = nullptr);

    // Copy, move and link inside the app; copy only for other apps.
    static Qt::DropActions draggingSourceOperationMaskForLocal(bool isLocal);
    // The first click on an inactive window is not swallowed.
    bool acceptsFirstMouse() const { return true; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void startDrag(Qt::DropActions supportedActions) override;
};

}  // namespace UlvexTools
