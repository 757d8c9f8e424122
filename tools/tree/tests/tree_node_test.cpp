// The key and certificate tree: building from a dictionary, parents kept and cleared as children
// come and go, descent, sorting, and the two array helpers.
#include <gtest/gtest.h>

#include "MyExtensions.h"
#include "TreeNode.h"

namespace {

using UlvexTools::SimpleNodeData;
using UlvexTools::SimpleTreeNode;
using UlvexTools::TreeNode;
using UlvexTools::TreeNodeData;

// Null data and data of the base type both fail the cast and give the placeholder, so a failed
// check prints a name instead of crashing.
QString Name(const TreeNode::Ptr& node) {
    auto* data = dynamic_cast<SimpleNodeData*>(node->nodeData().get());
    return data ? data->name() : QStringLiteral("<no data>");
}
// Has no check for a failed cast, so it may be called only on nodes that hold SimpleNodeData.
bool IsLeaf(const TreeNode::Ptr& node) { return dynamic_cast<SimpleNodeData*>(node->nodeData().get())->isLeaf(); }

// Makes a new node on each call: two leaves of one name are equal in text but not the same node,
// which the identity tests rely on.
TreeNode::Ptr Leaf(const char* name) { return TreeNode::treeNodeWithData(SimpleNodeData::leafDataWithName(name)); }

// "Group" gives a node its name and "Entries" its children; a dictionary among the entries becomes
// a group of its own, one level down.
TEST(TreeFromDictionary, NestedGroupsAndLeavesInOrder) {
    const QVariantMap inner{{"Group", "B"}, {"Entries", QVariantList{"C"}}};
    const TreeNode::Ptr root = SimpleTreeNode::treeFromDictionary({{"Group", "Keys"}, {"Entries", QVariantList{"A", inner, 7}}});
    EXPECT_EQ(Name(root), "Keys");
    EXPECT_FALSE(IsLeaf(root));
    ASSERT_EQ(root->numberOfChildren(), 3u);
    EXPECT_EQ(Name(root->childAtIndex(0)), "A");
    EXPECT_TRUE(IsLeaf(root->childAtIndex(0)));
    const TreeNode::Ptr b = root->childAtIndex(1);
    EXPECT_EQ(Name(b), "B");
    EXPECT_FALSE(IsLeaf(b));
    ASSERT_EQ(b->numberOfChildren(), 1u);
    EXPECT_EQ(Name(b->childAtIndex(0)), "C");
    // Building must also set the way back up: each child knows the group it was put into.
    EXPECT_EQ(b->childAtIndex(0)->nodeParent(), b);
    EXPECT_EQ(b->nodeParent(), root);
    EXPECT_EQ(Name(root->childAtIndex(2)), "7") << "anything but a dictionary is a leaf named by its text";
    EXPECT_TRUE(IsLeaf(root->childAtIndex(2)));

    const TreeNode::Ptr empty = SimpleTreeNode::treeFromDictionary({});
    // A missing "Group" leaves a null string, which isNull tells apart from an empty one.
    EXPECT_TRUE(Name(empty).isNull()) << "the main window's root: a group without a name";
    EXPECT_FALSE(IsLeaf(empty));
    EXPECT_EQ(empty->numberOfChildren(), 0u);
}

// Uses two near misses: a node without a parent that shares a child's name, and a real child of
// another tree.
TEST(TreeNodeChildren, RemovingANonChildChangesNothingAndARemovedChildLosesItsParent) {
    const TreeNode::Ptr root = SimpleTreeNode::treeFromDictionary({{"Entries", QVariantList{"A", "B"}}});
    const TreeNode::Ptr a = root->childAtIndex(0), stranger = Leaf("A");
    const TreeNode::Ptr other = SimpleTreeNode::treeFromDictionary({{"Entries", QVariantList{"X"}}});
    const TreeNode::Ptr foreign = other->childAtIndex(0);

    root->removeChild(stranger);  // equal name, another node
    root->removeChild(foreign);
    EXPECT_EQ(root->numberOfChildren(), 2u);
    // A removal that finds nothing must not clear the parent either, or the node would stay in the
    // other tree's list without a link back.
    EXPECT_EQ(foreign->nodeParent(), other);
    // The search goes by identity: root has a child named "A", yet this "A" is not found.
    EXPECT_EQ(root->indexOfChild(stranger), -1);

    root->removeChild(a);
    EXPECT_EQ(root->numberOfChildren(), 1u);
    EXPECT_EQ(a->nodeParent(), nullptr);
    EXPECT_EQ(Name(root->childAtIndex(0)), "B");
    // Reading past the end gives null, whereas inserting past the end throws.
    EXPECT_EQ(root->childAtIndex(5), nullptr);
    // One child is left, so 5 is far beyond the end; the position equal to the count would still
    // be valid, as an append.
    EXPECT_THROW(root->insertChild(a, 5), std::out_of_range);
}

TEST(TreeNodeChildren, DeepRemovalOfTheRootLeavesNoNodeWithAParent) {
    const QVariantMap key1{{"Group", "SN:1"}, {"Entries", QVariantList{"c1", "c2"}}};
    const QVariantMap key2{{"Group", "SN:2"}, {"Entries", QVariantList{"c3"}}};
    const TreeNode::Ptr root = SimpleTreeNode::treeFromDictionary({{"Entries", QVariantList{key1, key2}}});
    // These shared pointers keep the nodes alive after the tree lets them go, so that their links
    // can be examined.
    std::vector<TreeNode::Ptr> all;
    for (const auto& key : root->children()) {
        all.push_back(key);
        for (const auto& cert : key->children()) all.push_back(cert);
    }
    // Two keys and three certificates. The check also keeps the loop below from passing over an
    // empty list.
    ASSERT_EQ(all.size(), 5u);
    // With true the removal goes down through the levels, so the keys lose their certificates as
    // well.
    root->removeAllChild(true);
    EXPECT_EQ(root->numberOfChildren(), 0u);
    for (const auto& node : all) {
        EXPECT_EQ(node->nodeParent(), nullptr) << Name(node).toStdString();
        EXPECT_EQ(node->numberOfChildren(), 0u) << Name(node).toStdString();
    }

    // Shallow: the keys leave the root but keep their certificates.
    const TreeNode::Ptr again = SimpleTreeNode::treeFromDictionary({{"Entries", QVariantList{key1}}});
    // Held here for the same reason: the root's list gives the key up in the next line.
    const TreeNode::Ptr key = again->childAtIndex(0);
    again->removeAllChild(false);
    EXPECT_EQ(key->nodeParent(), nullptr);
    EXPECT_EQ(key->numberOfChildren(), 2u);
    EXPECT_EQ(key->childAtIndex(0)->nodeParent(), key);
}

TEST(TreeNodeChildren, InsertedChildrenKeepTheirOrderAndGetTheirParent) {
    const TreeNode::Ptr root = SimpleTreeNode::treeFromDictionary({{"Entries", QVariantList{"A", "D"}}});
    const TreeNode::Ptr b = Leaf("B"), c = Leaf("C");
    // Position 1 is where the first new child lands; "A" stays at 0 and "D" moves from 1 to 3.
    root->insertChildren({b, c}, 1);
    std::vector<QString> names;
    for (const auto& n : root->children()) names.push_back(Name(n));
    EXPECT_EQ(names, (std::vector<QString>{"A", "B", "C", "D"}));
    EXPECT_EQ(b->nodeParent(), root);
    EXPECT_EQ(c->nodeParent(), root);

    // The node built with children copies them and leaves their parents alone.
    const TreeNode::Ptr holder = std::make_shared<TreeNode>(SimpleNodeData::groupDataWithName("H"), nullptr,
                                                            TreeNode::Array{b});
    // The holder lists b as a child while b still names root as its parent. Only the insert calls
    // set the parent, so a node built this way is not a full part of the tree.
    EXPECT_EQ(holder->numberOfChildren(), 1u);
    EXPECT_EQ(b->nodeParent(), root);
}

TEST(TreeNodeDescent, SelfAndAncestorsOnly) {
    const QVariantMap inner{{"Group", "B"}, {"Entries", QVariantList{"C"}}};
    const TreeNode::Ptr root = SimpleTreeNode::treeFromDictionary({{"Entries", QVariantList{"A", inner}}});
    // The shape is root over A and B, with C under B.
    const TreeNode::Ptr a = root->childAtIndex(0), b = root->childAtIndex(1), c = b->childAtIndex(0);
    // A node counts as its own descendant, so a caller that wants only true descendants must
    // exclude the node itself.
    EXPECT_TRUE(c->isDescendantOfNode(c.get()));
    EXPECT_TRUE(c->isDescendantOfNode(b.get()));
    EXPECT_TRUE(c->isDescendantOfNode(root.get()));
    EXPECT_FALSE(c->isDescendantOfNode(a.get()));
    // The relation runs upwards only: B is above C, not below it.
    EXPECT_FALSE(b->isDescendantOfNode(c.get()));
    // One match in the array is enough: A is no ancestor of C, but B is.
    EXPECT_TRUE(c->isDescendantOfNodeInArray({a, b}));
    // Going up from A meets only A and root, and neither is in the array.
    EXPECT_FALSE(a->isDescendantOfNodeInArray({b, c}));
}

TEST(TreeNodeSort, NamesOrderEveryLevelAndPlainDataKeepsItsOrder) {
    const QVariantMap inner{{"Group", "M"}, {"Entries", QVariantList{"z", "b", "a"}}};
    const TreeNode::Ptr root = SimpleTreeNode::treeFromDictionary({{"Entries", QVariantList{"Q", inner, "B", "Q"}}});
    // One call on the root sorts the nested group too, as the second list shows.
    root->recursiveSortChildren();
    std::vector<QString> top, below;
    for (const auto& n : root->children()) top.push_back(Name(n));
    // The group "M" is second after the sort, between "B" and the two equal "Q", so it is found at
    // index 1.
    for (const auto& n : root->childAtIndex(1)->children()) below.push_back(Name(n));
    EXPECT_EQ(top, (std::vector<QString>{"B", "M", "Q", "Q"}));
    EXPECT_EQ(below, (std::vector<QString>{"a", "b", "z"}));

    // Base data always answers "ascending": a sort leaves such nodes where they are.
    const TreeNode::Ptr plain = TreeNode::treeNodeWithData(std::make_shared<TreeNodeData>());
    // Kept apart from the tree as the record of the order before the sort.
    std::vector<TreeNode::Ptr> kids;
    for (int i = 0; i < 6; ++i) kids.push_back(TreeNode::treeNodeWithData(std::make_shared<TreeNodeData>()));
    plain->insertChildren(kids, 0);
    plain->recursiveSortChildren();
    // Shared pointers compare by address, so this proves the same nodes in the same places; such
    // data has no name to compare.
    EXPECT_EQ(plain->children(), kids);
}

TEST(SimpleNodeDataKinds, KeysAreGroupsAndCertificatesLeaves) {
    const auto key = SimpleNodeData::groupDataWithToken("HVR0000000001", "my key", 3, 1);
    // The name joins serial and label with fixed prefixes and two spaces between them; this is the
    // text that the outline shows.
    EXPECT_EQ(key->name(), "SN:HVR0000000001  LABEL:my key");
    EXPECT_FALSE(key->isLeaf());
    EXPECT_TRUE(key->isExpandable());
    EXPECT_TRUE(key->icon().isNull());
    // Slot and token index are separate numbers, given here as 3 and 1 so that swapping them would
    // be noticed.
    EXPECT_EQ(key->getSlotID(), 3u);
    EXPECT_EQ(key->getTokenIndex(), 1);
    const auto cert = SimpleNodeData::leafDataWithCert("CN=someone", 3, 2);
    EXPECT_TRUE(cert->isLeaf());
    EXPECT_FALSE(cert->isExpandable());
    EXPECT_EQ(cert->getCertIndex(), 2);
    EXPECT_EQ(cert->description(), "CN=someone");
    // "C" sorts before "S", and swapping the two sides must flip the sign, as a sort needs.
    EXPECT_LT(cert->compare(*key), 0);
    EXPECT_GT(key->compare(*cert), 0);
    // Equal names compare as equal although only one side was made with a slot and a certificate
    // index.
    EXPECT_EQ(cert->compare(*SimpleNodeData::leafDataWithName("CN=someone")), 0);
    // Data of the base type has no name to compare with, so the answer is the fixed "ascending".
    EXPECT_EQ(cert->compare(TreeNodeData()), -1);
}

TEST(MyExtensionsHelpers, IdentityNotEqualityAndOrderedInsertion) {
    const TreeNode::Ptr a = Leaf("A"), twin = Leaf("A");
    const TreeNode::Array array{a};
    EXPECT_TRUE(UlvexTools::MyExtensions::containsObjectIdenticalTo(array, a.get()));
    EXPECT_FALSE(UlvexTools::MyExtensions::containsObjectIdenticalTo(array, twin.get()));

    std::vector<int> v{1, 5};
    // The source keeps its order and goes in front of the element that was at index 1.
    UlvexTools::MyExtensions::insertObjectsFromArray(v, {2, 3, 4}, 1);
    EXPECT_EQ(v, (std::vector<int>{1, 2, 3, 4, 5}));
    // An index equal to the size is allowed and appends.
    UlvexTools::MyExtensions::insertObjectsFromArray(v, {6}, v.size());
    EXPECT_EQ(v.back(), 6);
    // The vector holds 6 elements by now, so 99 lies past the last valid position and nothing can
    // be inserted there.
    EXPECT_THROW(UlvexTools::MyExtensions::insertObjectsFromArray(v, {0}, 99), std::out_of_range);
}

}  // namespace
