// Feeds arbitrary bytes to the XML reader, both as a document and as one element parsed straight
// from the fuzzer's exact-size input (no terminating zero behind it), then walks and writes the
// tree: nothing may be read or written outside the buffers, the fixed fields stay terminated
// within their sizes, nesting stays within the reader's limit, and writing (which reads every
// attribute) stays bounded.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "xml/CXMLDoc.h"
#include "xml/XmlFlat.h"

namespace {

void Walk(const CXMLNode* node, int depth) {
    for (; node; node = node->GetNextNode()) {
        if (depth > xmlmodel::kMaxDepth) std::abort();
        if (strnlen(node->GetName(), xmlmodel::kNameSize) >= xmlmodel::kNameSize) std::abort();
        if (strnlen(node->GetValue(), xmlmodel::kValueSize) >= xmlmodel::kValueSize) std::abort();
        Walk(node->GetFirstChild(), depth + 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1 << 20)) return 0;
    std::vector<char> out(xmlmodel::kMaxNodeText);

    void* doc = Doc_SetXMLData(data, static_cast<uint32_t>(size));
    if (CXMLNode* root = static_cast<CXMLNode*>(Doc_FindRootNode(doc))) {
        Walk(root, 1);
        const int n = root->GetNodeData("", out.data());
        if (n < 0 || size_t(n) > out.size()) std::abort();
        std::string text;
        if (!root->AppendText(text, std::string(), text.max_size())) std::abort();  // any tree read can be written
    }
    Doc_CloseHandle(&doc);

    CXMLNode node;
    node.SetNodeData(reinterpret_cast<const char*>(data), static_cast<int>(size));
    Walk(&node, 1);

    if (size > 0 && data[size - 1] == 0) {  // a zero-terminated text for the attribute parser
        CXMLProperty p;
        p.SetPropData(reinterpret_cast<const char*>(data));
        if (p.GetProperData(out.data()) > int(out.size())) std::abort();
    }
    return 0;
}
