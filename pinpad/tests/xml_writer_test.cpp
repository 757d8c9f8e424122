// Writing elements and documents back as indented text, and the limits the writer keeps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestRoot.h"
#include "xml/CXMLDoc.h"
#include "xml_support.h"

using xmltest::Parse;
using xmltest::Written;

namespace {

// One level of indentation, repeated in the expected texts for deeper levels.
const std::string kIndent(8, ' ');

TEST(XmlWriter, IndentsChildrenByEightSpacesAndNeverSelfCloses) {
    auto doc = Parse("<?xml?><root><child/></root>");
    ASSERT_NE(doc->FindRootNode(), nullptr);
    EXPECT_EQ(Written(*doc->FindRootNode()), "<root>\n" + kIndent + "<child></child>\n</root>");

    // The prefix given by the caller goes in front of every line, and each level adds eight blanks
    // to it, so g, two levels down, starts after 2 + 16. An element without children has its end
    // tag on the same line, one with children on a line of its own.
    doc = Parse("<?xml?><r a=\"1\" b=\"\">  top  <c k=\"v\">t<g/></c><d/></r>");
    ASSERT_NE(doc->FindRootNode(), nullptr);
    EXPECT_EQ(Written(*doc->FindRootNode(), "  "),
              "  <r a=\"1\" b=\"\">top\n"
              "  " + kIndent + "<c k=\"v\">t\n"
              "  " + kIndent + kIndent + "<g></g>\n"
              "  " + kIndent + "</c>\n"
              "  " + kIndent + "<d></d>\n"
              "  </r>");
}

// The text is taken by the returned length, so the test does not depend on a terminating zero in
// out.
TEST(XmlWriter, PropertyWritesNameEqualsQuotedValue) {
    CXMLProperty p;
    char out[64];
    p.SetName("name", 4);
    EXPECT_EQ(std::string(out, size_t(p.GetProperData(out))), "name=\"\"");  // no value yet
    p.SetValue("a b", 3);
    EXPECT_EQ(std::string(out, size_t(p.GetProperData(out))), "name=\"a b\"");
    EXPECT_EQ(p.GetProperData(nullptr), 0);
    // Blanks before the name and around the equals sign are dropped, and what follows the closing
    // quote is ignored.
    EXPECT_EQ(p.SetPropData("  other = \"x\" rest"), 1);
    EXPECT_STREQ(p.GetName(), "other");
    EXPECT_STREQ(p.GetValue(), "x");
    EXPECT_EQ(p.SetPropData("single='x'"), 0);
}

// GetNodeData fills a caller's buffer of kMaxNodeText bytes: a longer text is refused whole.
TEST(XmlWriter, ElementTextIsBoundedByTheOutputSize) {
    // The markup around the value takes 12 bytes, so a value of total - 12 bytes makes the written
    // element exactly total bytes long.
    const size_t overhead = std::string("<e a=\"\"></e>").size();
    for (size_t total : {xmlmodel::kMaxNodeText, xmlmodel::kMaxNodeText + 1}) {
        CXMLNode node;
        node.SetNodeName("e", 1);
        // The node owns the attribute once it is inserted and deletes it at the end of each round.
        auto* attr = new CXMLProperty();
        attr->SetName("a", 1);
        const std::string value(total - overhead, 'v');
        attr->SetValue(value.data(), int(value.size()));
        node.InsertProperty(attr);

        // The 16 extra bytes lie past the limit, and a changed '#' among them would show a write
        // beyond it.
        std::vector<char> out(xmlmodel::kMaxNodeText + 16, '#');
        const int n = node.GetNodeData("", out.data());
        if (total <= xmlmodel::kMaxNodeText) {
            EXPECT_EQ(size_t(n), total);
        } else {
            EXPECT_EQ(n, 0);
            EXPECT_EQ(out[0], '#');  // nothing written
        }
        EXPECT_EQ(out[xmlmodel::kMaxNodeText], '#');
    }
}

// 255 bytes is the longest accepted prefix. The bound also limits depth, because each level
// lengthens the prefix.
TEST(XmlWriter, IndentationPrefixIsBounded) {
    CXMLNode leaf;
    leaf.SetNodeName("x", 1);
    std::vector<char> out(xmlmodel::kMaxNodeText);
    EXPECT_GT(leaf.GetNodeData(std::string(255, ' ').c_str(), out.data()), 0);
    EXPECT_EQ(leaf.GetNodeData(std::string(256, ' ').c_str(), out.data()), 0);

    // A tree built by hand deeper than any the reader builds: refused, not overrun.
    CXMLNode top;
    top.SetNodeName("n", 1);
    CXMLNode* at = &top;
    // This makes 41 levels with top. The prefix grows by 8 a level, so 31 levels down it has 248
    // bytes, and the next level would need 256 and is refused.
    for (int i = 0; i < 40; i++) {
        auto* child = new CXMLNode();
        child->SetNodeName("n", 1);
        at->InsertChild(child);
        at = child;
    }
    EXPECT_EQ(top.GetNodeData("", out.data()), 0);
}

TEST(XmlWriter, SaveWritesDeclarationLineFeedAndRoot) {
    ulvex::test::TestRoot root;
    const std::string path = root.at("/out.xml");
    auto doc = Parse("<?xml version=\"1.0\"?>\n<r><a k=\"v\">t</a><b/></r>");
    // This call is needed for more than the check: SaveXML writes the tree already read and does
    // not read one itself.
    ASSERT_NE(doc->FindRootNode(), nullptr);
    // The old file is longer than the new text, so any of it left behind would show up in the
    // comparison.
    ulvex::test::writeFile(path, std::string(5000, 'x'));  // truncated, not overwritten in place
    ASSERT_EQ(doc->SaveXML(path.c_str()), 1);
    const std::string expected = "<?xml version=\"1.0\"?>\n<r>\n" + kIndent + "<a k=\"v\">t</a>\n" + kIndent +
                                 "<b></b>\n</r>";
    EXPECT_EQ(ulvex::test::readFile(path), expected);

    // What was written reads back as the same tree.
    CXMLDoc again;
    ASSERT_EQ(again.LoadXML(path.c_str()), 1);
    ASSERT_NE(again.FindRootNode(), nullptr);
    // Comparing the written texts compares names, attributes, values and order in one step.
    EXPECT_EQ(Written(*again.FindRootNode()), Written(*doc->FindRootNode()));

    EXPECT_EQ(doc->SaveXML(root.at("/no/such/folder/x.xml").c_str()), 0);
    EXPECT_EQ(Parse("no declaration <r/>")->SaveXML(path.c_str()), 0);  // no root
}

// The deepest tree the reader builds can be written back.
TEST(XmlWriter, EveryTreeTheReaderBuildsCanBeSaved) {
    ulvex::test::TestRoot root;
    std::string text = "<?xml?>";
    for (int i = 0; i < 60; i++) text += "<e>";
    for (int i = 0; i < 60; i++) text += "</e>";
    auto doc = Parse(text);
    ASSERT_NE(doc->FindRootNode(), nullptr);
    EXPECT_EQ(doc->SaveXML(root.at("/deep.xml").c_str()), 1);
    const std::string saved = ulvex::test::readFile(root.at("/deep.xml"));
    // The thirtieth element is 29 levels below the root and so follows 232 blanks. It is written
    // empty because the reader dropped everything nested inside it.
    EXPECT_NE(saved.find(std::string(29 * 8, ' ') + "<e></e>"), std::string::npos);
}

}  // namespace
