/*
 * Reads an element from text into a tree of nodes and writes such a tree back as indented text.
 * Parse copies the element, takes name, attributes and value from the copy, and lets ParseChildren
 * cut out each child's text and parse it the same way, one level deeper. Children and attributes
 * are singly linked lists in document order, owned by their node and deleted with it. Writing runs
 * through AppendText, which calls itself for the children with a longer prefix. Running out of
 * memory while parsing throws std::bad_alloc and leaves a partial tree that can still be deleted.
 */
#include "xml/CXMLNode.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "xml/XmlScan.h"

using namespace xmlmodel;

namespace {

// The next "<" in [from, end) that opens a tag (is not followed by "/"), or npos.
size_t NextOpeningTag(const char* s, size_t from, size_t end, size_t length) {
    // The character after "<" may lie at or beyond end, so it is checked against the full length.
    // A "<" as the very last character counts as opening.
    for (size_t i = FindFirst(s, from, end, '<'); i != npos; i = FindFirst(s, i + 1, end, '<'))
        if (i + 1 >= length || s[i + 1] != '/') return i;
    return npos;
}

}  // namespace

CXMLNode::CXMLNode()
    : m_firstChild(nullptr), m_firstProperty(nullptr), m_next(nullptr), m_elementText(nullptr), m_elementLength(0) {
    m_name[0] = 0;
    m_value[0] = 0;
}

CXMLNode::~CXMLNode() { Clear(); }

// Deleting a child runs Clear on that child in turn, so the whole subtree goes. The next pointer
// is read before each delete because it is stored in the node being freed. The node's own m_next
// is left alone, so a cleared node keeps its place among its siblings.
void CXMLNode::Clear() {
    for (CXMLNode* child = m_firstChild; child;) {
        CXMLNode* next = child->m_next;
        delete child;
        child = next;
    }
    for (CXMLProperty* attribute = m_firstProperty; attribute;) {
        CXMLProperty* next = attribute->GetNextProperty();
        delete attribute;
        attribute = next;
    }
    m_firstChild = nullptr;
    m_firstProperty = nullptr;
    std::free(m_elementText);
    m_elementText = nullptr;
    m_elementLength = 0;
    m_name[0] = 0;
    m_value[0] = 0;
}

void CXMLNode::SetNodeName(const char* text, int length) { CopyField(m_name, kNameSize, text, length); }

void CXMLNode::SetNodeValue(const char* text, int length) { CopyField(m_value, kValueSize, text, length); }

// The old content is freed first, so text must not point into this node's own data. Parse reports
// nothing itself: a stored element text is the sign that it found an element.
int CXMLNode::SetNodeData(const char* text, int length) {
    Clear();
    if (!text || length <= 0) return 0;
    Parse(text, static_cast<size_t>(length), 1);
    return m_elementText ? 1 : 0;
}

// Expects a node that holds nothing yet, since it overwrites the pointers. Text outside the
// outermost "<" and ">" is dropped, so "x<a/>y" is stored as "<a/>".
void CXMLNode::Parse(const char* text, size_t length, int depth) {
    const size_t lt = FindFirst(text, 0, length, '<');
    const size_t gt = FindLast(text, 0, length, '>');
    if (lt == npos || gt == npos || gt < lt || gt - lt + 1 > size_t(INT_MAX)) return;
    const size_t n = gt - lt + 1;
    m_elementText = static_cast<char*>(std::malloc(n + 1));
    if (!m_elementText) throw std::bad_alloc();
    std::memcpy(m_elementText, text + lt, n);
    m_elementText[n] = 0;
    m_elementLength = static_cast<int>(n);
    const char* e = m_elementText;

    // The start tag ends at the first ">", which exists: the text ends with one.
    const size_t startTagEnd = FindFirst(e, 0, n, '>');
    // The "/" directly before the first ">" marks the tag as self-closing. It is kept out of the
    // attribute range below, and the node gets no value and no children.
    const bool selfClosing = startTagEnd > 0 && e[startTagEnd - 1] == '/';

    // Starts behind the "<" and stops at a blank, a "/" or the end of the tag, so "<Item k" gives
    // "Item".
    size_t nameEnd = 1;
    while (nameEnd < startTagEnd && !IsBlank(e[nameEnd]) && e[nameEnd] != '/') nameEnd++;
    // The length is capped before it becomes an int, and CopyField then cuts to what fits: a name
    // of 80 bytes is passed as kNameSize and stored one byte shorter.
    SetNodeName(e + 1, static_cast<int>(nameEnd - 1 < kNameSize ? nameEnd - 1 : kNameSize));

    if (nameEnd < startTagEnd && IsBlank(e[nameEnd]))
        ParseAttributes(nameEnd, selfClosing ? startTagEnd - 1 : startTagEnd);
    if (selfClosing) return;

    // The value is the text up to the next "<", so text that follows a child is not kept. Trim
    // moves both positions inwards past the blanks.
    size_t valueBegin = startTagEnd + 1;
    size_t valueEnd = FindFirst(e, valueBegin, n, '<');
    if (valueEnd == npos) valueEnd = n;
    Trim(e, valueBegin, valueEnd);
    SetNodeValue(e + valueBegin, static_cast<int>(valueEnd - valueBegin < kValueSize ? valueEnd - valueBegin : kValueSize));

    // The root has depth 1. A node at kMaxDepth keeps its name, attributes and value but gets no
    // children, which bounds the recursion.
    if (depth < kMaxDepth) ParseChildren(startTagEnd, depth);
}

void CXMLNode::ParseAttributes(size_t begin, size_t end) {
    CXMLProperty* last = nullptr;
    size_t pos = begin;
    // pos moves only by what ParsePair reports as consumed, so it has to report progress for a
    // refused pair as well, or the loop would not end.
    while (pos < end) {
        auto* attribute = new CXMLProperty();
        size_t consumed = 0;
        bool ok = false;
        try {
            ok = attribute->ParsePair(m_elementText + pos, end - pos, consumed);
        } catch (...) {
            // The attribute is not in the list yet, so nothing else would free it.
            delete attribute;
            throw;
        }
        if (!ok) {
            delete attribute;
        } else {
            if (last)
                last->SetNextProperty(attribute);
            else
                m_firstProperty = attribute;
            last = attribute;
        }
        pos += consumed;
    }
}

// Children lie between the start tag and the last "</" of the element. Each child runs from a tag
// that opens to the ">" after the point where the tags opened ("<x") and closed ("</", "/>") since
// its start balance; a child that never balances ends the list.
void CXMLNode::ParseChildren(size_t startTagEnd, int depth) {
    const char* e = m_elementText;
    const size_t n = static_cast<size_t>(m_elementLength);
    size_t endTag = npos;
    // Searches backwards, because the last "</" belongs to this element and earlier ones to its
    // children. Without one, as in "<r><a/>", the element has no children.
    for (size_t i = n; i-- > startTagEnd + 1;)
        if (e[i] == '<' && i + 1 < n && e[i + 1] == '/') {
            endTag = i;
            break;
        }
    if (endTag == npos) return;
    const size_t regionEnd = FindLast(e, startTagEnd + 1, endTag, '>');
    if (regionEnd == npos) return;

    CXMLNode* last = nullptr;
    // In "<r><a/><b></b></r>" the start tag ends at 2, the end tag begins at 14 and regionEnd is
    // 13. The first child starts at 3, balances at the "/" at 5 and ends at 6. The second starts
    // at 7, balances at the "<" of its end tag at 10 and ends at 13.
    for (size_t start = NextOpeningTag(e, startTagEnd + 1, regionEnd, n); start != npos;) {
        size_t opened = 0, closed = 0, childEnd = npos;
        for (size_t i = start; i <= regionEnd; i++) {
            if (e[i] == '<') {
                if (i + 1 < n && e[i + 1] == '/')
                    closed++;
                else
                    opened++;
            } else if (e[i] == '/' && i + 1 < n && e[i + 1] == '>') {
                closed++;
            } else {
                continue;
            }
            if (opened == closed) {
                // The counts become equal at the start of "</" or "/>", so the child still has to
                // be extended to the closing ">".
                childEnd = FindFirst(e, i, regionEnd + 1, '>');
                break;
            }
        }
        // Children found before this one are already linked and stay.
        if (childEnd == npos) return;
        auto* child = new CXMLNode();
        // Linked before it is parsed, so that the tree's destructor also frees this child if Parse
        // throws.
        if (last)
            last->m_next = child;
        else
            m_firstChild = child;
        last = child;
        child->Parse(e + start, childEnd - start + 1, depth + 1);
        start = NextOpeningTag(e, childEnd + 1, regionEnd, n);
    }
}

// The node takes ownership of the child and puts it last. The link is stored in the child itself,
// so a node can be in one list at a time. Inserting a node already in the list would close a
// circle, and one inserted into itself would be deleted twice, so both are ignored.
void CXMLNode::InsertChild(CXMLNode* child) {
    if (!child || child == this) return;
    CXMLNode* last = nullptr;
    for (CXMLNode* c = m_firstChild; c; c = c->m_next) {
        if (c == child) return;
        last = c;
    }
    if (last)
        last->m_next = child;
    else
        m_firstChild = child;
}

void CXMLNode::RemoveChild(CXMLNode* child) {
    if (!child) return;
    // link is the address of the pointer that leads to the current node, so removing the first
    // child needs no special case. A node that is not in the list is neither changed nor deleted.
    for (CXMLNode** link = &m_firstChild; *link; link = &(*link)->m_next) {
        if (*link != child) continue;
        *link = child->m_next;
        child->m_next = nullptr;
        delete child;
        return;
    }
}

CXMLNode* CXMLNode::FindChildNode(const char* name) const {
    if (!name) return nullptr;
    for (CXMLNode* c = m_firstChild; c; c = c->m_next)
        if (std::strcmp(c->m_name, name) == 0) return c;
    return nullptr;
}

// When a name occurs twice, the first attribute in the list is returned.
CXMLProperty* CXMLNode::FindProperty(const char* name) const {
    if (!name) return nullptr;
    for (CXMLProperty* a = m_firstProperty; a; a = a->GetNextProperty())
        if (std::strcmp(a->GetName(), name) == 0) return a;
    return nullptr;
}

// Takes ownership under the same rule as InsertChild: an attribute already in the list is left
// where it is.
void CXMLNode::InsertProperty(CXMLProperty* attribute) {
    if (!attribute) return;
    CXMLProperty* last = nullptr;
    for (CXMLProperty* a = m_firstProperty; a; a = a->GetNextProperty()) {
        if (a == attribute) return;
        last = a;
    }
    if (last)
        last->SetNextProperty(attribute);
    else
        m_firstProperty = attribute;
}

// Returns false as soon as the prefix is too long or the text exceeds limit, and out then holds an
// unfinished piece that the caller must discard.
bool CXMLNode::AppendText(std::string& out, const std::string& prefix, size_t limit) const {
    // The prefix grows by kIndent a level, so this check also ends the recursion on a tree nested
    // too deep.
    if (prefix.size() > kMaxPrefix || out.size() > limit) return false;
    out.append(prefix).append("<").append(m_name);
    for (const CXMLProperty* a = m_firstProperty; a; a = a->GetNextProperty()) {
        out.push_back(' ');
        a->AppendText(out);
    }
    out.append(">").append(m_value);
    if (m_firstChild) {
        const std::string inner = prefix + std::string(kIndent, ' ');
        for (const CXMLNode* c = m_firstChild; c; c = c->m_next) {
            out.push_back('\n');
            if (!c->AppendText(out, inner, limit)) return false;
        }
        // Only an element with children has its end tag on a new line; otherwise it directly
        // follows the value.
        out.append("\n").append(prefix);
    }
    out.append("</").append(m_name).append(">");
    return out.size() <= limit;
}

// The text is built aside and copied only when complete, so a refused element leaves out
// untouched. No terminating zero is added: the caller needs the returned length, and a buffer of
// kMaxNodeText bytes.
int CXMLNode::GetNodeData(const char* prefix, char* out) const {
    if (!out) return 0;
    std::string text;
    if (!AppendText(text, prefix ? prefix : "", kMaxNodeText)) return 0;
    std::memcpy(out, text.data(), text.size());
    return static_cast<int>(text.size());
}
