/*
 * Maintains a tree in which a node owns its children and refers to its parent weakly, so the two
 * directions form no ownership cycle. Inserting and removing change the child array and the parent
 * link together. A removal that starts at the child goes through its parent's removeChild, and
 * clearing a node uses that path for its children. A node must already be held by a shared pointer
 * when children are inserted, since their parent link is taken from it.
 */
#include "TreeNode.h"

#include <QVariantList>
#include <stdexcept>

#include "MyExtensions.h"

namespace UlvexTools {

// A parent passed here sets the link upwards only; the node does not appear among that parent's
// children until it is inserted.
TreeNode::TreeNode(std::shared_ptr<TreeNodeData> data, const Ptr& parent, const Array& children)
    : m_data(std::move(data)), m_parent(parent), m_children(children) {}

TreeNode::Ptr TreeNode::treeNodeWithData(std::shared_ptr<TreeNodeData> data) {
    return std::make_shared<TreeNode>(std::move(data), nullptr, Array());
}

void TreeNode::insertChild(const Ptr& child, size_t index) { insertChildren({child}, index); }

void TreeNode::insertChildren(const Array& children, size_t index) {
    // Done before any parent is changed, so an index past the end throws and leaves the children's
    // links as they were.
    MyExtensions::insertObjectsFromArray(m_children, children, index);
    for (const Ptr& child : children)
        if (child) child->m_parent = weak_from_this();
}

void TreeNode::removeChild(const Ptr& child) {
    const int index = indexOfChild(child);
    if (index < 0) return;
    // Holds the node through the erasing, which may drop the array's last reference to it and may
    // shift the element that child refers to.
    const Ptr found = m_children[size_t(index)];
    for (auto it = m_children.begin(); it != m_children.end();)
        it = *it == found ? m_children.erase(it) : it + 1;
    if (found) found->m_parent.reset();
}

void TreeNode::removeAllChild(bool deep) {
    for (size_t i = m_children.size(); i-- > 0;) {
        // A child's own removal may have changed this node's children.
        if (i >= m_children.size()) continue;
        const Ptr child = m_children[i];
        if (!child) continue;
        if (deep) child->removeAllChild(true);
        child->removeFromParent();
    }
}

void TreeNode::removeFromParent() {
    const Ptr parent = nodeParent();
    // Holding self keeps this node alive while the parent lets go of it.
    if (const Ptr self = weak_from_this().lock(); parent && self) parent->removeChild(self);
}

int TreeNode::indexOfChild(const Ptr& child) const {
    for (size_t i = 0; i < m_children.size(); ++i)
        if (m_children[i] == child) return static_cast<int>(i);
    return -1;
}

TreeNode::Ptr TreeNode::childAtIndex(size_t index) const {
    return index < m_children.size() ? m_children[index] : nullptr;
}

bool TreeNode::isDescendantOfNode(const TreeNode* node) const {
    if (this == node) return true;
    for (Ptr p = nodeParent(); p; p = p->nodeParent())
        if (p.get() == node) return true;
    return false;
}

bool TreeNode::isDescendantOfNodeInArray(const Array& nodes) const {
    for (const Ptr& node : nodes)
        if (isDescendantOfNode(node.get())) return true;
    return false;
}

void TreeNode::recursiveSortChildren() {
    // An insertion sort that moves a node only past one that orders after it: any compare,
    // even one that never answers "same", gives a defined order.
    for (size_t i = 1; i < m_children.size(); ++i) {
        Ptr node = m_children[i];
        size_t j = i;
        // C, A, B: A moves past C, then B moves past C and stops at A, giving A, B, C. An equal
        // node stops the move, and so does a null, which nothing passes.
        while (j > 0 && m_children[j - 1] && node && m_children[j - 1]->compare(*node) > 0) {
            m_children[j] = m_children[j - 1];
            --j;
        }
        m_children[j] = node;
    }
    for (const Ptr& child : m_children)
        if (child) child->recursiveSortChildren();
}

int TreeNode::compare(const TreeNode& other) const {
    // In the sort, -1 means that nothing moves, so nodes without data stay where they are.
    if (!m_data || !other.m_data) return -1;
    return m_data->compare(*other.m_data);
}

// A "Group" of G with the "Entries" a and {"Group": H} gives group G holding leaf a and the empty
// group H, in that order, because each child is inserted at the current end.
TreeNode::Ptr SimpleTreeNode::treeFromDictionary(const QVariantMap& dictionary) {
    auto node = std::make_shared<SimpleTreeNode>(SimpleNodeData::groupDataWithName(dictionary.value("Group").toString()),
                                                 nullptr, Array());
    const QVariantList entries = dictionary.value("Entries").toList();
    for (const QVariant& entry : entries) {
        const Ptr child = entry.typeId() == QMetaType::QVariantMap
                              ? treeFromDictionary(entry.toMap())
                              : std::make_shared<SimpleTreeNode>(SimpleNodeData::leafDataWithName(entry.toString()),
                                                                 nullptr, Array());
        node->insertChild(child, node->numberOfChildren());
    }
    return node;
}

}  // namespace UlvexTools
