/*
 * Presents a node tree to Qt's views as a one-column model whose root is never shown. An index
 * carries a plain pointer to its node and doesn't keep it alive, so whoever changes the tree must
 * follow with reload or setRoot before views use old indexes again.
 */
#include "TreeNodeModel.h"

namespace UlvexTools {

namespace {
// Null when there is no node, no data or data of another type; such nodes get a row but no text.
const SimpleNodeData* Simple(const TreeNode* node) {
    return node ? dynamic_cast<const SimpleNodeData*>(node->nodeData().get()) : nullptr;
}
}  // namespace

TreeNodeModel::TreeNodeModel(TreeNode::Ptr root, QObject* parent) : QAbstractItemModel(parent), m_root(std::move(root)) {}

void TreeNodeModel::setRoot(TreeNode::Ptr root) {
    // The reset begins while the old nodes still exist, as the assignment may free them.
    beginResetModel();
    m_root = std::move(root);
    endResetModel();
}

void TreeNodeModel::reload() {
    beginResetModel();
    endResetModel();
}

TreeNode* TreeNodeModel::nodeForIndex(const QModelIndex& index) const {
    // An invalid index stands for the root, which may itself be null; callers check for that.
    return index.isValid() ? static_cast<TreeNode*>(index.internalPointer()) : m_root.get();
}

QModelIndex TreeNodeModel::index(int row, int column, const QModelIndex& parent) const {
    const TreeNode* node = nodeForIndex(parent);
    if (!node || row < 0 || column != 0) return {};
    const TreeNode::Ptr child = node->childAtIndex(size_t(row));
    return child ? createIndex(row, column, child.get()) : QModelIndex();
}

QModelIndex TreeNodeModel::parent(const QModelIndex& child) const {
    const TreeNode* node = nodeForIndex(child);
    if (!child.isValid() || !node) return {};
    const TreeNode::Ptr parent = node->nodeParent();
    // A top-level node reports no parent, since the root has no index of its own.
    if (!parent || parent == m_root) return {};
    const TreeNode::Ptr grandParent = parent->nodeParent();
    // The row is the parent's place among its siblings: for a node below the root's third child it
    // is 2.
    const int row = grandParent ? grandParent->indexOfChild(parent) : -1;
    return row < 0 ? QModelIndex() : createIndex(row, 0, parent.get());
}

int TreeNodeModel::rowCount(const QModelIndex& parent) const {
    const TreeNode* node = nodeForIndex(parent);
    return node ? static_cast<int>(node->numberOfChildren()) : 0;
}

int TreeNodeModel::columnCount(const QModelIndex&) const { return 1; }

QVariant TreeNodeModel::data(const QModelIndex& index, int role) const {
    const SimpleNodeData* data = index.isValid() ? Simple(nodeForIndex(index)) : nullptr;
    if (!data) return {};
    if (role == Qt::DisplayRole) return data->name();
    if (role == Qt::DecorationRole && !data->icon().isNull()) return data->icon();
    return {};
}

Qt::ItemFlags TreeNodeModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
    // Tells views not to look for children under a leaf.
    if (const SimpleNodeData* data = Simple(nodeForIndex(index)); data && data->isLeaf())
        flags |= Qt::ItemNeverHasChildren;
    return flags;
}

}  // namespace UlvexTools
