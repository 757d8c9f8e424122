// A document in memory: its text, its leading declaration and the element tree read from it.
#pragma once
#include <cstdint>

#include "PinpadExport.h"
#include "xml/CXMLNode.h"
#include "xml/XmlLimits.h"

class PINPAD_EXPORT CXMLDoc {
public:
    CXMLDoc();
    // Deletes the root with the whole tree and frees the text.
    virtual ~CXMLDoc();
    CXMLDoc(const CXMLDoc&) = delete;
    CXMLDoc& operator=(const CXMLDoc&) = delete;

    // Take the document's text from a file or from memory, dropping an earlier text and its tree.
    // 1, or 0 when the file cannot be read or memory is short.
    int LoadXML(const char* path);
    int SetXMLData(const unsigned char* data, uint32_t length);

    // The root element, read on the first call: NULL when the text does not start with a
    // declaration ("?>"-terminated, at most 99 bytes, containing "?xml") or holds no element.
    // Later calls return the same tree.
    CXMLNode* FindRootNode();
    int SetFirstNode() { return 1; }

    // Writes the declaration, a line feed and the root's text to path (created or truncated).
    // 1 when every byte was written; 0 when there is no root, the tree nests past the writer's
    // limit, or the file cannot be opened or written whole.
    int SaveXML(const char* path);

    const char* GetDeclaration() const { return m_declaration; }

private:
    PINPAD_HIDDEN bool ParseXmlTitle();
    PINPAD_HIDDEN CXMLNode* ParseRootNode();
    PINPAD_HIDDEN void Reset();

    char* m_buffer;
    uint32_t m_length;
    char m_declaration[xmlmodel::kDeclarationSize];
    CXMLNode* m_root;
};
