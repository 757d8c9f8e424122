// TreeNodeModel: a tree of TreeNode as the item model of a MyOutlineView (the outline's data
// source): one row per child, the node data's name as text and its icon as decoration. The tree
// is read as it is; after changing it, call reload().
#pragma once
#include <QAbstractItemModel>

#include "TreeNode.h"

namespace UlvexTools {

class TreeNodeModel : public QAbstractItemModel {
    Q_OBJECT
public:
    explicit TreeNodeModel(TreeNode::Ptr root, QObject* parent = nullptr);

    const TreeNode::Ptr& root() const { return m_root; }
    void setRoot(TreeNode::Ptr root);
    void reload();
    // The node of an index (the root for an invalid one).
    TreeNode* nodeForIndex(const QModelIndex& index) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    TreeNode::Ptr m_root;
};

}  // namespace UlvexTools
