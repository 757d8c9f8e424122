// The flat interface over handles, as the signature-information reading uses it, and the
// decorated names under which a shared library exports it.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <strings.h>

#include <cstring>
#include <string>
#include <vector>

#include "xml/CXMLNode.h"
#include "xml/XmlFlat.h"

namespace {

struct Row {
    // The strings are owned copies, because the rows are read after Rows has closed the document
    // they came from.
    std::string name, value;
};

// The rows a signature-information document gives: each child of the root with
// DisplayOnScreen="true" (any case) and both "name" and "value".
std::vector<Row> Rows(const std::string& document) {
    std::vector<Row> rows;
    // The size goes along with the pointer, so the text may hold any bytes and needs no
    // terminating zero.
    void* doc = Doc_SetXMLData(reinterpret_cast<const unsigned char*>(document.data()), uint32_t(document.size()));
    if (!doc) return rows;
    void* root = Doc_FindRootNode(doc);
    // A document without a readable root gives a null root here. Node_GetFirstChild answers null
    // for it, so the loop body is skipped and the result stays empty.
    for (void* child = Node_GetFirstChild(root); child; child = Node_GetNextNode(child)) {
        // Prop_GetValue passes a null property through as null, so a child without the attribute
        // ends up with a null show instead of a crash.
        const char* show = Prop_GetValue(Node_FindProperty(child, "DisplayOnScreen"));
        void* name = Node_FindProperty(child, "name");
        void* value = Node_FindProperty(child, "value");
        // The null test on show has to come before strcasecmp, which may not be given a null
        // pointer. An empty value="" still counts as present, since the handles are tested and not
        // the text.
        if (!show || strcasecmp(show, "true") != 0 || !name || !value) continue;
        rows.push_back({Prop_GetValue(name), Prop_GetValue(value)});
    }
    // The close takes the address of the handle and sets it to null, which the next line checks.
    Doc_CloseHandle(&doc);
    EXPECT_EQ(doc, nullptr);
    return rows;
}

// Two of the five children qualify. B has no DisplayOnScreen, C has it in single quotes, which the
// reader does not take as an attribute, and D has no value. E shows that attribute order and a
// nested child make no difference.
TEST(XmlFlat, SignatureRowsAsTheReaderTakesThem) {
    const auto rows = Rows(
        "<?xml version=\"1.0\" encoding=\"GB18030\"?><Doc>"
        "<A DisplayOnScreen=\"TRUE\" name=\"\xb8\xb6\xbf\xee\" value=\"100\"/>"  // name in GB 18030
        "<B name=\"hidden\" value=\"x\"/>"
        "<C DisplayOnScreen='true' name=\"single\" value=\"x\"/>"
        "<D DisplayOnScreen=\"true\" name=\"no value\"/>"
        "<E DisplayOnScreen=\"True\" value=\"v\" name=\"last\"><sub/></E>"
        "</Doc>");
    ASSERT_EQ(rows.size(), 2u);
    // The name comes back byte for byte: the encoding given in the declaration causes no
    // conversion.
    EXPECT_EQ(rows[0].name, "\xb8\xb6\xbf\xee");
    EXPECT_EQ(rows[0].value, "100");
    EXPECT_EQ(rows[1].name, "last");
    EXPECT_EQ(rows[1].value, "v");

    // Without a declaration the document has no root, so even a complete row is not reported.
    EXPECT_TRUE(Rows("<Doc><A DisplayOnScreen=\"true\" name=\"n\" value=\"v\"/></Doc>").empty());
    EXPECT_TRUE(Rows("").empty());
}

// Calls chained on a failed lookup rely on this: a null handle gives null or 0, and the calls
// without a result simply return.
TEST(XmlFlat, NullHandlesDoNothing) {
    void* doc = nullptr;
    // Both forms of nothing are covered: the address of a null handle here, and a null address two
    // lines down.
    Doc_CloseHandle(&doc);
    EXPECT_EQ(doc, nullptr);
    Doc_CloseHandle(nullptr);
    char out[16];
    EXPECT_EQ(Doc_SetXMLData(nullptr, 4), nullptr);
    EXPECT_EQ(Doc_LoadXML(nullptr), nullptr);
    EXPECT_EQ(Doc_FindRootNode(nullptr), nullptr);
    EXPECT_EQ(Doc_SaveXML(nullptr, "/nonexistent/x"), 0);
    EXPECT_EQ(Node_GetFirstChild(nullptr), nullptr);
    EXPECT_EQ(Node_GetNextNode(nullptr), nullptr);
    EXPECT_EQ(Node_FindProperty(nullptr, "a"), nullptr);
    EXPECT_EQ(Node_FindChildNode(nullptr, "a"), nullptr);
    EXPECT_EQ(Node_GetName(nullptr), nullptr);
    EXPECT_EQ(Node_GetValue(nullptr), nullptr);
    EXPECT_EQ(Node_GetNodeData(nullptr, "", out), 0);
    EXPECT_EQ(Node_SetNodeData(nullptr, "<a/>", 4), 0);
    Node_InsertChild(nullptr, nullptr);
    Node_RemoveChild(nullptr, nullptr);
    Node_InsertProperty(nullptr, nullptr);
    EXPECT_EQ(Prop_GetValue(nullptr), nullptr);
    EXPECT_EQ(Prop_GetName(nullptr), nullptr);
    EXPECT_EQ(Prop_GetNextProperty(nullptr), nullptr);
    EXPECT_EQ(Prop_GetProperData(nullptr, out), 0);
    EXPECT_EQ(Prop_SetPropData(nullptr, "a=\"b\"", 5), 0);
}

// The nodes are built by hand, without a document. What is inserted belongs to its parent from
// then on, so the single delete of root at the end frees the children and properties still
// attached.
TEST(XmlFlat, BuildsAndEditsATree) {
    void* root = Node_CreateNode("root", 4, "text", 4);
    void* a = Node_CreateNode("a", 1, "", 0);
    void* b = Node_CreateNode("b", 1, nullptr, 0);
    void* c = Node_CreateNode("c", 1, nullptr, 0);
    Node_InsertProperty(a, Prop_CreateProperty("k", 1, "v1", 2));
    Node_InsertProperty(a, Prop_CreateProperty("k2", 2, "v2", 2));
    Node_InsertChild(root, a);
    Node_InsertChild(root, b);
    // Appending a again would link b back to a, and any walk along the siblings would then go
    // round for good.
    Node_InsertChild(root, a);     // already a child: no cycle
    Node_InsertChild(root, root);  // itself: ignored
    Node_InsertChild(root, c);

    // Node_GetNodeData is told no buffer size, so the caller has to provide kMaxNodeText bytes.
    std::vector<char> out(xmlmodel::kMaxNodeText);
    const int n = Node_GetNodeData(root, "", out.data());
    EXPECT_EQ(std::string(out.data(), size_t(n)),
              "<root>text\n        <a k=\"v1\" k2=\"v2\"></a>\n        <b></b>\n        <c></c>\n</root>");
    EXPECT_STREQ(Prop_GetValue(Prop_GetNextProperty(Node_FindProperty(a, "k"))), "v2");

    // CXMLNode::RemoveChild deletes the node it unlinks, so b must not be used after this.
    Node_RemoveChild(root, b);
    // The stranger survives the failed removal and is inserted further down, which hands it to
    // root for deletion.
    void* stranger = Node_CreateNode("s", 1, nullptr, 0);
    Node_RemoveChild(root, stranger);  // not a child: left alone
    Node_RemoveAllChild(root);         // does nothing
    EXPECT_EQ(Node_GetFirstChild(root), a);
    EXPECT_EQ(Node_GetNextNode(a), c);
    EXPECT_EQ(Node_GetNextNode(c), nullptr);
    EXPECT_EQ(Node_FindChildNode(root, "b"), nullptr);

    // The new name is 55 bytes long. A name field holds 49 and a terminating zero, so the last six
    // bytes are dropped.
    Node_SetNodeName(c, "renamed-with-a-name-longer-than-forty-nine-bytes-in-all", 55);
    EXPECT_EQ(std::strlen(Node_GetName(c)), 49u);
    Node_InsertChild(root, stranger);
    // The handle is a void pointer. The cast back is needed so that the destructor runs and
    // releases the tree.
    delete static_cast<CXMLNode*>(root);
}

// Every name the signature-information reading binds, looked up in a shared module that holds
// the whole library: found under its decorated name, absent under the plain one.
TEST(XmlFlat, ExportedOnlyUnderDecoratedNames) {
    // RTLD_NOW resolves every function reference at load time, so an unresolved one shows up here
    // with its dlerror text and not at a later call.
    void* module = dlopen(PINPAD_LOGIC_PROBE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    // A decorated name holds the length of the identifier and the parameter types: in
    // _Z13Prop_GetValuePv the name has 13 letters and Pv is a void pointer. Changing a parameter
    // type therefore changes the exported name, and a lookup under the old one fails.
    const struct {
        const char* plain;
        const char* decorated;
    } names[] = {
        {"Doc_SetXMLData", "_Z14Doc_SetXMLDataPKhj"},
        {"Doc_FindRootNode", "_Z16Doc_FindRootNodePv"},
        {"Node_GetFirstChild", "_Z18Node_GetFirstChildPv"},
        {"Node_GetNextNode", "_Z16Node_GetNextNodePv"},
        {"Node_FindProperty", "_Z17Node_FindPropertyPvPKc"},
        {"Prop_GetValue", "_Z13Prop_GetValuePv"},
        {"Doc_CloseHandle", "_Z15Doc_CloseHandlePPv"},
        {"CXMLDoc::FindRootNode", "_ZN7CXMLDoc12FindRootNodeEv"},
    };
    for (const auto& n : names) {
        EXPECT_EQ(dlsym(module, n.plain), nullptr) << n.plain;
        EXPECT_NE(dlsym(module, n.decorated), nullptr) << n.decorated;
    }
    // The parser's inner steps and the PIN rules stay hidden.
    EXPECT_EQ(dlsym(module, "_ZN8CXMLNode5ParseEPKcmi"), nullptr);
    EXPECT_EQ(dlsym(module, "_ZN12CPinStrength11GetStrengthER9CBYTEList"), nullptr);
    dlclose(module);
}

}  // namespace
