// Reading documents into the element tree: structure, attributes, texts, declaration rules and
// the bounds the reader keeps on any input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestRoot.h"
#include "xml/CXMLDoc.h"
#include "xml_support.h"

using xmltest::Children;
using xmltest::Parse;

namespace {

// Two children share a name, one has an entity in an attribute, and Group has text on both sides
// of its child, so one document covers order, raw values and the cutting of texts.
const char kSignInfo[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<SignInfo version=\"2\">\n"
    "  <Item DisplayOnScreen=\"true\" name=\"Payee\" value=\"ACME &amp; Co\">ignored</Item>\n"
    "  <Item DisplayOnScreen=\"TRUE\" name=\"Amount\" value=\"12.50\"/>\n"
    "  <Group name=\"extra\">\n"
    "    before\n"
    "    <Inner Key=\"k\">\tdeep text \r\n</Inner>\n"
    "    after\n"
    "  </Group>\n"
    "</SignInfo>\n";

// The root is checked first because FindRootNode does the reading: the declaration is empty until
// it has been called.
TEST(XmlReader, BuildsTheTreeInDocumentOrder) {
    auto doc = Parse(kSignInfo);
    CXMLNode* root = doc->FindRootNode();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(doc->FindRootNode(), root);  // read once
    EXPECT_STREQ(doc->GetDeclaration(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
    EXPECT_STREQ(root->GetName(), "SignInfo");
    ASSERT_NE(root->FindProperty("version"), nullptr);
    EXPECT_STREQ(root->FindProperty("version")->GetValue(), "2");

    // Two Items and the Group: the line breaks and blanks between elements do not become nodes.
    const auto kids = Children(root);
    ASSERT_EQ(kids.size(), 3u);
    EXPECT_STREQ(kids[0]->GetName(), "Item");
    EXPECT_STREQ(kids[0]->GetValue(), "ignored");
    EXPECT_STREQ(kids[0]->FindProperty("value")->GetValue(), "ACME &amp; Co");  // no entity decoding
    // Text is kept in the value of its element and does not appear as a child.
    EXPECT_EQ(kids[0]->GetFirstChild(), nullptr);
    EXPECT_STREQ(kids[1]->FindProperty("name")->GetValue(), "Amount");
    EXPECT_STREQ(kids[1]->GetValue(), "");  // self-closing
    EXPECT_EQ(kids[1]->GetFirstChild(), nullptr);
    EXPECT_STREQ(kids[2]->GetName(), "Group");
    EXPECT_STREQ(kids[2]->GetValue(), "before");  // only the text before the first child

    const CXMLNode* inner = kids[2]->FindChildNode("Inner");
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->GetNextNode(), nullptr);
    // The tab before the text and the blank, carriage return and line feed after it are trimmed,
    // while the blank between the words stays.
    EXPECT_STREQ(inner->GetValue(), "deep text");
    EXPECT_EQ(root->FindChildNode("Inner"), nullptr);  // children only, not descendants
}

// Lookups compare whole names byte by byte, so neither another case nor a leading part such as
// "Grou" matches.
TEST(XmlReader, NamesMatchExactly) {
    auto doc = Parse(kSignInfo);
    CXMLNode* root = doc->FindRootNode();
    ASSERT_NE(root, nullptr);
    EXPECT_NE(root->FindChildNode("Group"), nullptr);
    EXPECT_EQ(root->FindChildNode("group"), nullptr);
    EXPECT_EQ(root->FindChildNode("Grou"), nullptr);
    const CXMLNode* inner = root->FindChildNode("Group")->FindChildNode("Inner");
    EXPECT_NE(inner->FindProperty("Key"), nullptr);
    EXPECT_EQ(inner->FindProperty("key"), nullptr);
    // A null name finds nothing. It has to be caught before the comparison, which cannot take a
    // null pointer.
    EXPECT_EQ(inner->FindProperty(nullptr), nullptr);
    EXPECT_EQ(root->FindChildNode(nullptr), nullptr);
}

// The attributes of one start tag and what each must read as (NULL: not found).
TEST(XmlReader, AttributesOnlyInDoubleQuotes) {
    // Refused attributes stand between good ones on purpose: the reader has to skip a, e and g and
    // still find the ones after them. The blanks around c and its equals sign must not end up in
    // the name, which the lookup of " c " confirms.
    auto doc = Parse(
        "<?xml?><r a='single' b=\"double\"  c = \"spaced\"\td=\"\" e=bare f=\"x'y\" g='it''s' h=\"last\"/>");
    const CXMLNode* root = doc->FindRootNode();
    ASSERT_NE(root, nullptr);
    const struct {
        const char* name;
        const char* value;
    } cases[] = {
        {"a", nullptr}, {"b", "double"}, {"c", "spaced"}, {"d", ""},       {"e", nullptr},
        {"f", "x'y"},   {"g", nullptr},  {"h", "last"},   {" c ", nullptr},
    };
    for (const auto& c : cases) {
        const CXMLProperty* p = root->FindProperty(c.name);
        // A null value in the table means that the attribute must not be found, whereas an empty
        // one means found with an empty text, as for d.
        if (!c.value) {
            EXPECT_EQ(p, nullptr) << c.name;
        } else {
            ASSERT_NE(p, nullptr) << c.name;
            EXPECT_STREQ(p->GetValue(), c.value) << c.name;
        }
    }
}

// The declaration must be closed, contain "?xml" in lower case and stay under 100 bytes, and an
// element must follow it. Failing any one of these gives no root.
TEST(XmlReader, DeclarationDecidesWhetherThereIsARoot) {
    const std::string body = "<r><c/></r>";
    // The bare declaration takes 7 bytes, so 93 blanks bring it to exactly 100, one too many for a
    // field that also holds a terminating zero. Dropping one blank gives the longest accepted
    // length, 99.
    const std::string pad(100 - std::string("<?xml?>").size(), ' ');
    const struct {
        std::string text;
        bool hasRoot;
    } cases[] = {
        {"<?xml version=\"1.0\"?>" + body, true},
        {"<?xml?>" + body, true},
        {"\xef\xbb\xbf<?xml?>\r\n" + body, true},  // bytes before the declaration are part of it
        {"<?xml" + pad + "?>" + body, false},       // 100 bytes
        {"<?xml" + pad.substr(1) + "?>" + body, true},  // 99 bytes
        {body, false},
        {"<?XML?>" + body, false},
        {"<?other?>" + body, false},
        {"<?xml" + body, false},  // never closed
        {"<?xml?>", false},
        {"<?xml?>no element", false},
        {"", false},
    };
    for (const auto& c : cases) {
        auto doc = Parse(c.text);
        CXMLNode* root = doc->FindRootNode();
        EXPECT_EQ(root != nullptr, c.hasRoot) << c.text;
        // A failed expectation does not stop the loop, so a missing root has to be skipped before
        // its name is read.
        if (root) {
            EXPECT_STREQ(root->GetName(), "r") << c.text;
        }
    }
}

// Names keep 49 bytes and element texts 255, each with room for a terminating zero. The text is
// trimmed before it is cut, so its leading blanks do not use up any of the 255.
TEST(XmlReader, FixedFieldsAreCutAtTheirSize) {
    const std::string longName(80, 'n'), longValue(400, 'v'), longAttr(70, 'a'), bigValue(5000, 'z');
    auto doc = Parse("<?xml?><" + longName + " " + longAttr + "=\"" + bigValue + "\">  " + longValue + "  </" +
                     longName + ">");
    const CXMLNode* root = doc->FindRootNode();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(std::string(root->GetName()), longName.substr(0, 49));
    EXPECT_EQ(std::string(root->GetValue()), longValue.substr(0, 255));
    // The lookup needs the shortened name: the stored one has 49 bytes, and the full 70 would not
    // compare equal to it.
    const CXMLProperty* attr = root->FindProperty(longAttr.substr(0, 49).c_str());
    ASSERT_NE(attr, nullptr);
    EXPECT_EQ(std::string(attr->GetValue()), bigValue);  // attribute values have no fixed size
}

// Nested(2) gives "<?xml?><e0><e1></e1></e0>". The numbered names keep the levels apart, and the
// end tags are added from the innermost outwards.
std::string Nested(int levels) {
    std::string text = "<?xml?>";
    for (int i = 0; i < levels; i++) text += "<e" + std::to_string(i) + ">";
    for (int i = levels; i-- > 0;) text += "</e" + std::to_string(i) + ">";
    return text;
}

// Following first children is enough here, since each element of Nested has at most one child. A
// null node has depth 0.
int Depth(const CXMLNode* node) {
    int depth = 0;
    for (; node; node = node->GetFirstChild()) depth++;
    return depth;
}

// The root counts as level 1. With 29 and 30 levels the whole tree is kept, while 31 and 5000 both
// stop at 30, so the reader's recursion does not grow with the input.
TEST(XmlReader, NestingStopsAtThirtyLevels) {
    for (int levels : {29, 30, 31, 5000}) {
        auto doc = Parse(Nested(levels));
        const CXMLNode* root = doc->FindRootNode();
        ASSERT_NE(root, nullptr) << levels;
        EXPECT_EQ(Depth(root), std::min(levels, 30)) << levels;
    }
}

// A child ends where the tags opened and closed since its start are equal in number. In the first
// case "<a><b></a>" opens two and closes one, so the list stops before a. In the second, a is
// complete and stays, and only the search for b fails.
TEST(XmlReader, UnmatchedTagsGiveFewerChildren) {
    const struct {
        const char* text;
        size_t children;
    } cases[] = {
        {"<?xml?><r><a><b></a></r>", 0},       // a never balances
        {"<?xml?><r><a/><b><c></b></r>", 1},   // a, then b never balances
        {"<?xml?><r><a/><b/>", 0},             // no end tag
        {"<?xml?><r></x><a/></r>", 1},         // a stray end tag is skipped
        {"<?xml?><r>text only</r>", 0},
        {"<?xml?><r/>", 0},
        {"<?xml?><r><a/><b></b><c>t</c></r>", 3},
    };
    for (const auto& c : cases) {
        auto doc = Parse(c.text);
        const CXMLNode* root = doc->FindRootNode();
        // Unbalanced content costs children but not the root itself, which is still there with its
        // name.
        ASSERT_NE(root, nullptr) << c.text;
        EXPECT_EQ(Children(root).size(), c.children) << c.text;
    }
}

// Every prefix of a document, parsed from an exact-size copy without a terminating zero: the
// reader stays inside the bytes it was given (AddressSanitizer reports any read past them).
TEST(XmlReader, EveryTruncationStaysInsideItsInput) {
    // The added tail leaves an attribute value open, so the longest prefixes also test the search
    // for a closing quote that is not there.
    const std::string text = std::string(kSignInfo) + "<x a=\"unterminated";
    for (size_t n = 0; n <= text.size(); n++) {
        auto doc = Parse(text.substr(0, n));
        // The result is of no interest: many prefixes have no root, and the test is about which
        // bytes are read.
        doc->FindRootNode();
        // CXMLDoc copies its text and puts a zero behind it, which could hide a read one byte too
        // far. The node is therefore also fed straight from a vector that ends with the last given
        // byte.
        std::vector<char> exact(text.begin(), text.begin() + long(n));
        CXMLNode node;
        node.SetNodeData(exact.data(), int(n));
    }
}

// A node can be filled again. SetNodeData clears it first, so the child, the attribute and the
// name from the first text are gone after the second.
TEST(XmlReader, SetNodeDataReplacesWhatTheNodeHeld) {
    CXMLNode node;
    const std::string first = "<a k=\"1\"><b/></a>", second = "<c>v</c>";
    ASSERT_EQ(node.SetNodeData(first.data(), int(first.size())), 1);
    ASSERT_NE(node.GetFirstChild(), nullptr);
    ASSERT_EQ(node.SetNodeData(second.data(), int(second.size())), 1);
    EXPECT_STREQ(node.GetName(), "c");
    EXPECT_STREQ(node.GetValue(), "v");
    EXPECT_EQ(node.GetFirstChild(), nullptr);
    EXPECT_EQ(node.FindProperty("k"), nullptr);
    // A failed call clears the node too: the name is empty afterwards and not still "c".
    EXPECT_EQ(node.SetNodeData("no element", 10), 0);
    EXPECT_STREQ(node.GetName(), "");
    EXPECT_EQ(node.SetNodeData(nullptr, 5), 0);
}

TEST(XmlReader, LoadsFromAFile) {
    ulvex::test::TestRoot root;
    const std::string path = root.at("/sign.xml");
    ulvex::test::writeFile(path, kSignInfo);
    // The same document serves the failing loads below. They return before the old text is
    // dropped, because LoadXML resets the document only once the new bytes are in memory.
    CXMLDoc doc;
    ASSERT_EQ(doc.LoadXML(path.c_str()), 1);
    ASSERT_NE(doc.FindRootNode(), nullptr);
    EXPECT_EQ(Children(doc.FindRootNode()).size(), 3u);

    EXPECT_EQ(doc.LoadXML(root.at("/missing.xml").c_str()), 0);
    // A folder can be opened for reading, so it is refused by the check for a regular file and not
    // by open.
    EXPECT_EQ(doc.LoadXML(root.path().c_str()), 0);  // a folder
    EXPECT_EQ(doc.LoadXML(nullptr), 0);
}

}  // namespace
