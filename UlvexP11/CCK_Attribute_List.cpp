/*
 * Keeps attributes in a singly linked list that owns a heap copy of each value, so a caller may
 * reuse its buffers after Add. Add is the one place that creates nodes, and it looks for the type
 * first, so a type occurs at most once and lookup and removal can stop at the first match.
 */
#include "CCK_Attribute_List.h"

#include <openssl/crypto.h>

#include <cstring>
#include <new>

namespace {
unsigned char* CopyValue(const CK_ATTRIBUTE& a, bool* ok) {
    *ok = true;
    if (!a.pValue) return nullptr;
    // A zero length with a non-null pointer still gets one byte, so an empty value stays distinct
    // from no value.
    auto* copy = new (std::nothrow) unsigned char[a.ulValueLen ? a.ulValueLen : 1];
    if (!copy) {
        *ok = false;
        return nullptr;
    }
    if (a.ulValueLen) std::memcpy(copy, a.pValue, a.ulValueLen);
    return copy;
}
// Values may be key material: wiped before they are freed.
void FreeValue(unsigned char* value, CK_ULONG length) {
    if (!value) return;
    OPENSSL_cleanse(value, length);
    delete[] value;
}
}  // namespace

bool CCK_Attribute_List::Add(const CK_ATTRIBUTE& attribute, bool replace) {
    for (Node* n = m_head; n; n = n->next) {
        if (n->type != attribute.type) continue;
        if (!replace) return true;
        bool ok;
        // Copying before freeing keeps the old value when memory runs out, and works even if
        // pValue points into this node's own buffer.
        unsigned char* copy = CopyValue(attribute, &ok);
        if (!ok) return false;
        FreeValue(n->value, n->length);
        n->value = copy;
        n->length = attribute.ulValueLen;
        return true;
    }
    bool ok;
    unsigned char* copy = CopyValue(attribute, &ok);
    Node* node = ok ? new (std::nothrow) Node{attribute.type, copy, attribute.ulValueLen, m_head} : nullptr;
    if (!node) {
        FreeValue(copy, attribute.ulValueLen);
        return false;
    }
    m_head = node;
    return true;
}

void CCK_Attribute_List::Remove(CK_ATTRIBUTE_TYPE type) {
    // link addresses the pointer that leads to the node, so the head needs no special case.
    for (Node** link = &m_head; *link; link = &(*link)->next) {
        if ((*link)->type != type) continue;
        Node* n = *link;
        *link = n->next;
        FreeValue(n->value, n->length);
        delete n;
        return;
    }
}

void CCK_Attribute_List::EmptyList() {
    while (m_head) {
        Node* n = m_head;
        m_head = n->next;
        FreeValue(n->value, n->length);
        delete n;
    }
}

const CCK_Attribute_List::Node* CCK_Attribute_List::Find(CK_ATTRIBUTE_TYPE type) const {
    for (Node* n = m_head; n; n = n->next)
        if (n->type == type) return n;
    return nullptr;
}
