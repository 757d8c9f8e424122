/*
 * Creates, reads, changes and frees local objects, each a heap record with its own attribute list,
 * all held in the one list behind m_ObjectList. Creation lays the default attributes down first
 * and the caller's template over them, then hands out a handle; the other operations find the
 * object again by a linear search for that handle. Once an object gets a directory number its
 * handle may change, and the old one then no longer finds it.
 */
#include "CCK_Object_List.h"

#include <cstring>
#include <new>

#include "DefaultTemplates.h"

CK_OBJECT_OBJECT* CCK_Object_List::Add(CK_SLOT_ID slot, CK_SESSION_HANDLE session) {
    auto* object = new (std::nothrow) CK_OBJECT_OBJECT;
    auto* node = new (std::nothrow) Node;
    // Both allocations are tested together; deleting the one that failed is harmless because it is
    // null. A handle number is used up only after both succeeded.
    if (!object || !node) {
        delete object;
        delete node;
        return nullptr;
    }
    object->handle = m_next++;
    object->slot = slot;
    object->tokenIndex = 0;
    object->session = session;
    *node = {object, m_head};
    m_head = node;
    return object;
}

// Matches by address and frees the object too, whose attribute list wipes its values on
// destruction. The caller's pointer is dead afterwards; an object that is not in the list is left
// alone.
void CCK_Object_List::Remove(CK_OBJECT_OBJECT* object) {
    for (Node** link = &m_head; *link; link = &(*link)->next) {
        if ((*link)->object != object) continue;
        Node* n = *link;
        *link = n->next;
        delete n->object;
        delete n;
        return;
    }
}

void CCK_Object_List::EmptyList() {
    while (m_head) {
        Node* n = m_head;
        m_head = n->next;
        delete n->object;
        delete n;
    }
}

CK_OBJECT_OBJECT* CCK_Object_List::Find(CK_OBJECT_HANDLE handle) const {
    for (Node* n = m_head; n; n = n->next)
        if (n->object->handle == handle) return n->object;
    return nullptr;
}

// Compares addresses without following node, so a saved pointer can be tested even after its node
// was freed.
bool CCK_Object_List::HasNode(const Node* node) const {
    for (Node* n = m_head; n; n = n->next)
        if (n == node) return true;
    return false;
}

CK_RV OBJECT_CreateObject(CK_SLOT_ID slot, CK_SESSION_HANDLE hSession, const CK_ATTRIBUTE* defaults, CK_ULONG nDefaults,
                          const CK_ATTRIBUTE* pTemplate, CK_ULONG n, CK_OBJECT_HANDLE_PTR phObject) {
    if (!phObject || (!pTemplate && n)) return CKR_ARGUMENTS_BAD;
    CK_OBJECT_OBJECT* object = m_ObjectList.Add(slot, hSession);
    if (!object) return CKR_HOST_MEMORY;
    // Defaults go in before the template and both replace, so a template value wins over a
    // default, and the last of two equal types wins.
    for (CK_ULONG i = 0; i < nDefaults; ++i)
        if (!object->attributes.Add(defaults[i], true)) goto out_of_memory;
    for (CK_ULONG i = 0; i < n; ++i)
        if (!object->attributes.Add(pTemplate[i], true)) goto out_of_memory;
    *phObject = object->handle;
    return CKR_OK;
out_of_memory:
    // A half-filled object must not stay findable, so it is removed whole, and phObject is left
    // unwritten.
    m_ObjectList.Remove(object);
    return CKR_HOST_MEMORY;
}

CK_RV OBJECT_CreateData(CK_SLOT_ID s, CK_SESSION_HANDLE h, const CK_ATTRIBUTE* t, CK_ULONG n, CK_OBJECT_HANDLE_PTR p) {
    return OBJECT_CreateObject(s, h, DataTemplates, DataAttrCount, t, n, p);
}
CK_RV OBJECT_CreatePubKey(CK_SLOT_ID s, CK_SESSION_HANDLE h, const CK_ATTRIBUTE* t, CK_ULONG n, CK_OBJECT_HANDLE_PTR p) {
    return OBJECT_CreateObject(s, h, PubKeyTemplates, PubKeyAttrCount, t, n, p);
}
CK_RV OBJECT_CreatePriKey(CK_SLOT_ID s, CK_SESSION_HANDLE h, const CK_ATTRIBUTE* t, CK_ULONG n, CK_OBJECT_HANDLE_PTR p) {
    return OBJECT_CreateObject(s, h, PriKeyTemplates, PriKeyAttrCount, t, n, p);
}
CK_RV OBJECT_CreateSecKey(CK_SLOT_ID s, CK_SESSION_HANDLE h, const CK_ATTRIBUTE* t, CK_ULONG n, CK_OBJECT_HANDLE_PTR p) {
    return OBJECT_CreateObject(s, h, SecKeyTemplates, SecKeyAttrCount, t, n, p);
}

// Goes through the whole template even after an entry fails, so each entry gets its own length.
// With 128 bytes stored and a 64-byte buffer nothing is copied, ulValueLen becomes 128 and the
// result is CKR_BUFFER_TOO_SMALL; a null pValue just asks for the length.
CK_RV OBJECT_GetAttribute(CK_OBJECT_HANDLE hObject, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG n) {
    CK_OBJECT_OBJECT* object = m_ObjectList.Find(hObject);
    if (!object) return CKR_OBJECT_HANDLE_INVALID;
    if (!pTemplate && n) return CKR_ARGUMENTS_BAD;
    CK_RV rv = CKR_OK;
    for (CK_ULONG i = 0; i < n; ++i) {
        CK_ATTRIBUTE& a = pTemplate[i];
        const CCK_Attribute_List::Node* node = object->attributes.Find(a.type);
        if (!node) {
            a.ulValueLen = ~0ul;
            // An absent type overrides an earlier CKR_BUFFER_TOO_SMALL, while the reverse is kept
            // out by the rv test below.
            rv = CKR_ATTRIBUTE_TYPE_INVALID;
            continue;
        }
        if (a.pValue) {
            if (a.ulValueLen >= node->length) {
                // The value can be null with a nonzero length, since Add stores ulValueLen as
                // given even without a pointer.
                if (node->length && node->value) std::memcpy(a.pValue, node->value, node->length);
            } else if (rv == CKR_OK) {
                rv = CKR_BUFFER_TOO_SMALL;
            }
        }
        a.ulValueLen = node->length;
    }
    return rv;
}

CK_RV OBJECT_SetAttribute(CK_OBJECT_HANDLE hObject, const CK_ATTRIBUTE* pTemplate, CK_ULONG n) {
    CK_OBJECT_OBJECT* object = m_ObjectList.Find(hObject);
    if (!object) return CKR_OBJECT_HANDLE_INVALID;
    if (!pTemplate && n) return CKR_ARGUMENTS_BAD;
    // Entries apply one by one: if memory runs out at the third, the first two stay changed.
    for (CK_ULONG i = 0; i < n; ++i)
        if (!object->attributes.Add(pTemplate[i], true)) return CKR_HOST_MEMORY;
    return CKR_OK;
}

CK_RV OBJECT_DestroyObject(CK_SLOT_ID slot, CK_OBJECT_HANDLE hObject) {
    CK_OBJECT_OBJECT* object = m_ObjectList.Find(hObject);
    if (!object || object->slot != slot) return CKR_OBJECT_HANDLE_INVALID;
    m_ObjectList.Remove(object);
    return CKR_OK;
}

CK_RV OBJECT_EmptySessionObject(CK_SLOT_ID slot, CK_SESSION_HANDLE hSession) {
    // next is read before the removal, which frees the node n points to.
    for (auto* n = m_ObjectList.Head(); n;) {
        auto* next = n->next;
        CK_OBJECT_OBJECT* o = n->object;
        // Objects with a directory number survive. A session handle of 0 matches every session of
        // the slot.
        if (o->slot == slot && o->tokenIndex == 0 && (hSession == 0 || o->session == hSession)) m_ObjectList.Remove(o);
        n = next;
    }
    return CKR_OK;
}

CK_RV OBJECT_SetObjectIndex(CK_OBJECT_HANDLE_PTR phObject, CK_ULONG index) {
    CK_OBJECT_OBJECT* object = phObject ? m_ObjectList.Find(*phObject) : nullptr;
    if (!object) return CKR_OBJECT_HANDLE_INVALID;
    object->tokenIndex = index;
    // Slot 2 with index 5 gives handle 2005, also written back to the caller. In slot 0 the object
    // keeps its old handle.
    if (object->slot != 0) {
        object->handle = object->slot * 1000 + index;
        *phObject = object->handle;
    }
    return CKR_OK;
}
