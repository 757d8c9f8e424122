// Sizes of the XML model's fixed fields and the limits its reader and writer keep.
#pragma once
#include <cstddef>

namespace xmlmodel {

constexpr size_t kNameSize = 50;          // element and attribute names: 49 bytes and a zero
constexpr size_t kValueSize = 256;        // element text: 255 bytes and a zero
constexpr size_t kDeclarationSize = 100;  // the leading declaration: 99 bytes and a zero
constexpr int kMaxDepth = 30;             // nesting levels the reader builds and the writer writes
constexpr size_t kMaxPrefix = 255;        // indentation prefix of a written element
constexpr size_t kMaxNodeText = 10239;    // bytes of text GetNodeData and GetProperData write
constexpr size_t kIndent = 8;             // spaces added per written nesting level

}  // namespace xmlmodel
