// One element of a document: name, own text, attributes and child elements.
#pragma once
#include <cstddef>
#include <string>

#include "PinpadExport.h"
#include "xml/CXMLProperty.h"
#include "xml/XmlLimits.h"

class PINPAD_EXPORT CXMLNode {
public:
    CXMLNode();
    // Frees the element text and deletes every child (with its subtree) and every attribute.
    // The next sibling belongs to the parent and is left alone.
    virtual ~CXMLNode();
    CXMLNode(const CXMLNode&) = delete;
    CXMLNode& operator=(const CXMLNode&) = delete;

    // Parses the element that runs from the first "<" to the last ">" of [text, text + length),
    // replacing what the node held. Elements nested deeper than kMaxDepth levels below this one
    // are left out. Returns 1 when an element was found, else 0 (the node is then empty).
    // Never reads outside the span.
    int SetNodeData(const char* text, int length);

    CXMLNode* GetFirstChild() const { return m_firstChild; }
    CXMLNode* GetNextNode() const { return m_next; }
    void SetNextNode(CXMLNode* next) { m_next = next; }
    // Appends child as the last child and takes ownership; NULL, the node itself or one of its
    // children already does nothing.
    void InsertChild(CXMLNode* child);
    // Unlinks child when it is one of the children and deletes it; otherwise does nothing.
    void RemoveChild(CXMLNode* child);
    void RemoveAllChild() {}
    // The first child or attribute whose name equals name exactly, or NULL.
    CXMLNode* FindChildNode(const char* name) const;
    CXMLProperty* FindProperty(const char* name) const;
    // Appends attribute as the last attribute and takes ownership; NULL does nothing.
    void InsertProperty(CXMLProperty* attribute);

    const char* GetName() const { return m_name; }
    const char* GetValue() const { return m_value; }
    void SetNodeName(const char* text, int length);   // at most 49 bytes kept
    void SetNodeValue(const char* text, int length);  // at most 255 bytes kept

    // Writes the element as indented text into out, which holds at least kMaxNodeText bytes,
    // without a terminating zero. Returns the bytes written, or 0 (nothing written) when out is
    // NULL, the text would be longer than kMaxNodeText, or an indentation prefix would pass
    // kMaxPrefix bytes.
    int GetNodeData(const char* prefix, char* out) const;
    // Appends the element written with prefix to out; false (out partly written) when an
    // indentation prefix would pass kMaxPrefix bytes or out would pass limit bytes.
    bool AppendText(std::string& out, const std::string& prefix, size_t limit) const;

private:
    PINPAD_HIDDEN void Clear();
    PINPAD_HIDDEN void Parse(const char* text, size_t length, int depth);
    PINPAD_HIDDEN void ParseAttributes(size_t begin, size_t end);
    PINPAD_HIDDEN void ParseChildren(size_t startTagEnd, int depth);

    char m_name[xmlmodel::kNameSize];
    char m_value[xmlmodel::kValueSize];
    CXMLNode* m_firstChild;
    CXMLProperty* m_firstProperty;
    CXMLNode* m_next;
    char* m_elementText;
    int m_elementLength;
};
