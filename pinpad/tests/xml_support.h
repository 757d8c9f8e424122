// Helpers of the XML model's tests: documents parsed from exact-size heap copies, so that a read
// past the given bytes is caught under AddressSanitizer.
#pragma once
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "xml/CXMLDoc.h"

namespace xmltest {

inline std::unique_ptr<CXMLDoc> Parse(const std::string& text) {
    std::vector<unsigned char> exact(text.begin(), text.end());
    auto doc = std::make_unique<CXMLDoc>();
    doc->SetXMLData(exact.data(), static_cast<uint32_t>(exact.size()));
    return doc;
}

inline std::vector<const CXMLNode*> Children(const CXMLNode* node) {
    std::vector<const CXMLNode*> out;
    for (const CXMLNode* c = node->GetFirstChild(); c; c = c->GetNextNode()) out.push_back(c);
    return out;
}

inline std::string Written(const CXMLNode& node, const char* prefix = "") {
    std::vector<char> out(xmlmodel::kMaxNodeText);
    const int n = node.GetNodeData(prefix, out.data());
    return std::string(out.data(), static_cast<size_t>(n));
}

}  // namespace xmltest
