// The tree in a real window: keys and their certificates in the outline view with the
// image-and-text cell, clicked while the window is not active, and its screenshot.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPainter>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include "ImageAndTextCell.h"
#include "MyOutlineView.h"
#include "TreeNodeModel.h"
#include "UiFixture.h"

namespace {

using namespace UlvexTools;

// A key icon drawn here, so that the picture needs no resource file.
QPixmap KeyIcon() {
    QPixmap p(16, 16);
    p.fill(Qt::transparent);
    QPainter painter(&p);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(200, 150, 20));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(1, 4, 8, 8);
    painter.drawRect(8, 7, 7, 2);
    painter.drawRect(12, 9, 2, 3);
    return p;
}

// Two keys as the main window builds them: a group per key, a leaf per certificate.
TreeNode::Ptr Keys() {
    TreeNode::Ptr root = SimpleTreeNode::treeFromDictionary({});
    const struct {
        const char* serial;
        const char* label;
        unsigned slot;
        std::vector<const char*> certs;
    } keys[] = {{"HVR0000000001", "工资卡", 1, {"CN=HVR0000001#$0010", "CN=HVR0000001#$0000"}},
                {"HVR0000000002", "office", 2, {"CN=HVR0000002#$0010"}}};
    int tokenIndex = 0;
    for (const auto& k : keys) {
        auto key = TreeNode::treeNodeWithData(SimpleNodeData::groupDataWithToken(k.serial, k.label, k.slot, tokenIndex++));
        int certIndex = 1;
        for (const char* c : k.certs)
            key->insertChild(TreeNode::treeNodeWithData(SimpleNodeData::leafDataWithCert(c, k.slot, certIndex++)),
                             key->numberOfChildren());
        root->insertChild(key, root->numberOfChildren());
    }
    return root;
}

struct OutlineView : UiTest {};

TEST_F(OutlineView, ShowsTheTreeAndMapsRowsBackToNodes) {
    QWidget window;
    window.setObjectName("UlvexTools");
    auto* layout = new QVBoxLayout(&window);
    auto* view = new MyOutlineView(&window);
    view->setObjectName("outlineView");
    layout->addWidget(view);
    TreeNodeModel model(Keys());
    ImageAndTextCell cell;
    cell.setImage(KeyIcon());
    view->setModel(&model);
    view->setItemDelegate(&cell);
    view->expandAll();
    window.resize(360, 160);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    ASSERT_EQ(model.rowCount(), 2);
    const QModelIndex key1 = model.index(0, 0);
    ASSERT_EQ(model.rowCount(key1), 2);
    const QModelIndex cert2 = model.index(1, 0, key1);
    EXPECT_EQ(model.data(key1).toString(), "SN:HVR0000000001  LABEL:工资卡");
    EXPECT_EQ(model.parent(cert2), key1);
    EXPECT_FALSE(model.parent(key1).isValid());
    auto* certData = dynamic_cast<SimpleNodeData*>(model.nodeForIndex(cert2)->nodeData().get());
    ASSERT_NE(certData, nullptr);
    EXPECT_EQ(certData->getSlotID(), 1u);
    EXPECT_EQ(certData->getCertIndex(), 2);
    EXPECT_TRUE(model.flags(cert2) & Qt::ItemNeverHasChildren);
    EXPECT_FALSE(model.flags(key1) & Qt::ItemNeverHasChildren);

    // Another window is active: the click on a row still selects it.
    QWidget other;
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
    QApplication::setActiveWindow(&other);
    const QRect rect = view->visualRect(cert2);
    ASSERT_TRUE(rect.isValid());
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, rect.center());
    EXPECT_EQ(view->currentIndex(), cert2);
    EXPECT_TRUE(view->selectionModel()->isSelected(cert2));

    const QImage shot = window.grab().toImage();
    const std::string path = screenshotDir() + "/tools-tree.png";
    EXPECT_TRUE(shot.save(QString::fromStdString(path)));
    std::string why;
    EXPECT_TRUE(looksDrawn(shot, &why)) << why;

    // The tree rebuilt by the window: the view follows after a reload.
    model.root()->removeAllChild(true);
    model.reload();
    EXPECT_EQ(model.rowCount(), 0);
}

TEST(OutlineDrag, EveryOperationInsideTheAppCopyOutside) {
    EXPECT_EQ(MyOutlineView::draggingSourceOperationMaskForLocal(true),
              Qt::CopyAction | Qt::MoveAction | Qt::LinkAction);
    EXPECT_EQ(MyOutlineView::draggingSourceOperationMaskForLocal(false), Qt::DropActions(Qt::CopyAction));
}

}  // namespace
