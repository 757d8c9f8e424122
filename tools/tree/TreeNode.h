// TreeNode: a node of the tools app's key and certificate tree, holding its data and its
// children and knowing its parent. SimpleTreeNode builds a tree from a dictionary.
//
// Nodes live in shared pointers (a node holds its children and its data); the parent is not
// held, so a node whose parent has gone has none.
#pragma once
#include <QVariantMap>
#include <memory>
#include <vector>

#include "TreeNodeData.h"

namespace UlvexTools {

class TreeNode : public std::enable_shared_from_this<TreeNode> {
public:
    using Ptr = std::shared_ptr<TreeNode>;
    using Array = std::vector<Ptr>;

    // The children are copied into the node's own array; their parents are not changed.
    TreeNode(std::shared_ptr<TreeNodeData> data, const Ptr& parent, const Array& children);
    virtual ~TreeNode() = default;
    TreeNode(const TreeNode&) = delete;
    TreeNode& operator=(const TreeNode&) = delete;

    // A node with no parent and no children.
    static Ptr treeNodeWithData(std::shared_ptr<TreeNodeData> data);

    const std::shared_ptr<TreeNodeData>& nodeData() const { return m_data; }
    void setNodeData(std::shared_ptr<TreeNodeData> data) { m_data = std::move(data); }
    Ptr nodeParent() const { return m_parent.lock(); }
    void setNodeParent(const Ptr& parent) { m_parent = parent; }

    // Insert and make this node the parent. Throw std::out_of_range past the end.
    void insertChild(const Ptr& child, size_t index);
    void insertChildren(const Array& children, size_t index);
    // Removes child (every place it holds) and clears its parent; a node that is not a child
    // changes nothing.
    void removeChild(const Ptr& child);
    // Each child from the last to the first, when deep after its own children.
    void removeAllChild(bool deep);
    void removeFromParent();

    int indexOfChild(const Ptr& child) const;  // -1 when it is not a child
    size_t numberOfChildren() const { return m_children.size(); }
    Array children() const { return m_children; }
    Ptr childAtIndex(size_t index) const;  // null past the end

    // True when node is this node or one of its ancestors.
    bool isDescendantOfNode(const TreeNode* node) const;
    bool isDescendantOfNodeInArray(const Array& nodes) const;

    // Orders the children by compare (a stable sort), then their children.
    void recursiveSortChildren();
    // The node data compared; -1 when either has none.
    int compare(const TreeNode& other) const;

private:
    std::shared_ptr<TreeNodeData> m_data;
    std::weak_ptr<TreeNode> m_parent;
    Array m_children;
};

class SimpleTreeNode : public TreeNode {
public:
    using TreeNode::TreeNode;

    // A group named by the dictionary's "Group" value whose children are its "Entries": a
    // dictionary becomes a subtree, anything else a leaf named by its text. An empty
    // dictionary gives a group with a null name and no children.
    static Ptr treeFromDictionary(const QVariantMap& dictionary);
};

}  // namespace UlvexTools
